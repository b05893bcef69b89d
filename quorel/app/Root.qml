import QtQuick
import Quorel.App

// Placeholder root until the bootstrap's screens arrive: the title on the theme's page colour,
// light or dark as the system prefers.
Rectangle {
    id: root
    objectName: "quorelRoot"
    color: Theme.colors.surface

    Text {
        objectName: "quorelRootTitle"
        anchors.centerIn: parent
        text: "奎若"
        textFormat: Text.PlainText
        font.pixelSize: 26
        font.bold: true
        color: Theme.colors.onSurface
    }
}
