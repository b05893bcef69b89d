import QtQuick
import Quorel.App

// The root view: the start-up screen until the bootstrap runs, then the shell.
Rectangle {
    id: root
    objectName: "quorelRoot"
    color: Theme.colors.surface

    Loader {
        objectName: "quorelRootContent"
        anchors.fill: parent
        sourceComponent: Startup.phase === "running" ? shellComponent : startupComponent
    }
    Component {
        id: startupComponent
        StartupScreen {}
    }
    Component {
        id: shellComponent
        QuorelApp {}
    }
}
