import QtQuick
import Quorel.App

// Page 3 of the shell: the device name, the theme and accent, the playback information and the
// product. The mobile form below the layout breakpoint of the window's width, else the desktop
// form. The shell builds a new page each time it is shown, so the name editor starts with the
// current name.
Item {
    id: page
    objectName: "settingsPage"
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool mobile: Ui.isMobileLayout(windowWidth)
    property alias presenter: settingsPresenter

    implicitHeight: form.item ? form.item.implicitHeight : 0

    SettingsPresenter {
        id: settingsPresenter
    }

    Loader {
        id: form
        width: page.width
        sourceComponent: page.mobile ? mobileForm : desktopForm
    }
    Component {
        id: desktopForm
        DesktopSettingsPage { presenter: settingsPresenter }
    }
    Component {
        id: mobileForm
        MobileSettingsPage { presenter: settingsPresenter }
    }
}
