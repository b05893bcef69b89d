import QtQuick
import Quorel.App

// Page 2 of the shell ("正在播放"): what the group plays now. The mobile form below the layout
// breakpoint of the window's width, else the desktop form. The shell connects libraryRequested
// to its switch to the library page (or gives the switch through the session page inputs).
Item {
    id: page
    objectName: "playbackPage"
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool mobile: Ui.isMobileLayout(windowWidth)
    property alias presenter: playbackPresenter
    signal libraryRequested()

    implicitHeight: form.item ? form.item.implicitHeight : 0

    PlaybackPresenter {
        id: playbackPresenter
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
        DesktopPlaybackPage { presenter: playbackPresenter }
    }
    Component {
        id: mobileForm
        MobilePlaybackPage { presenter: playbackPresenter }
    }
}
