import QtQuick
import QtQuick.Layouts
import Quorel.App

// Nothing plays: waiting for play or for the master to be confirmed; a master may open the
// library from here.
DesktopSection {
    id: empty
    objectName: presenter.emptyKey
    property var presenter
    property bool mobile: false
    padding: 24
    radius: mobile ? 20 : 18

    EmptyPanel {
        objectName: "emptyPanel"
        Layout.fillWidth: true
        icon: "album"
        title: empty.presenter.emptyTitle
        message: empty.presenter.emptyText
        action: empty.presenter.isMaster ? openLibrary : null
    }
    Component {
        id: openLibrary
        DesktopActionButton {
            objectName: "openLibraryButton"
            filled: true
            label: empty.presenter.texts.openLibrary
            iconName: "library_music"
            run: empty.presenter.controlsEnabled ? function() { empty.presenter.openLibrary() } : null
        }
    }
}
