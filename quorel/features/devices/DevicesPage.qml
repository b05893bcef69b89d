import QtQuick
import Quorel.App

// Page 0 of the shell: where this device stands in a playback group and every group action.
// The mobile form below the layout breakpoint of the window's width, else the desktop form.
// The shell connects libraryRequested to its switch to the library page (or gives the switch
// through the window's session page inputs).
Item {
    id: page
    objectName: "devicesPage"
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool mobile: Ui.isMobileLayout(windowWidth)
    property alias presenter: devicesPresenter
    signal libraryRequested()

    implicitHeight: form.item ? form.item.implicitHeight : 0

    DevicesPresenter {
        id: devicesPresenter
        mobile: page.mobile
        onLibraryRequested: page.libraryRequested()
    }
    Loader {
        id: form
        width: page.width
        sourceComponent: page.mobile ? mobileForm : desktopForm
    }
    Component {
        id: desktopForm
        DesktopDevicesPage { presenter: devicesPresenter; onJoinByAddress: joinDialog.open() }
    }
    Component {
        id: mobileForm
        MobileDevicesPage { presenter: devicesPresenter; onJoinByAddress: joinDialog.open() }
    }
    DevicesJoinDialog { id: joinDialog; presenter: devicesPresenter }
    DevicesOutputDialog { presenter: devicesPresenter }
}
