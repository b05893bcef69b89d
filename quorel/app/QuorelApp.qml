import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.App

// The shell: side bar (desktop) or navigation bar (mobile), the status header, the page area,
// the session's banner and the transient messages.
Rectangle {
    id: shell
    objectName: "quorelShell"
    color: Theme.colors.surface

    // Not a number counts as desktop.
    readonly property bool mobile: Ui.isMobileLayout(width)

    ShellPresenter {
        id: presenter
        objectName: "shellPresenter"
        mobile: shell.mobile
    }

    ShellSidebar {
        id: sidebar
        visible: !shell.mobile
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: shell.mobile ? 0 : 208
        presenter: presenter
    }

    ColumnLayout {
        id: main
        anchors.left: shell.mobile ? parent.left : sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: shell.mobile ? navigation.top : parent.bottom
        spacing: 0

        ShellHeader {
            Layout.fillWidth: true
            presenter: presenter
            mobile: shell.mobile
        }

        // The page area ends where the banner begins: nothing of a page lies under it.
        ShellPageArea {
            id: pageArea
            objectName: "shellPageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            presenter: presenter
            mobile: shell.mobile
        }

        ShellBanner {
            id: banner
            Layout.fillWidth: true
            Layout.leftMargin: shell.mobile ? 0 : 16
            Layout.rightMargin: shell.mobile ? 0 : 16
            Layout.bottomMargin: shell.mobile ? 0 : 12
            presenter: presenter
            mobile: shell.mobile
        }
    }

    ShellNavigationBar {
        id: navigation
        visible: shell.mobile
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: shell.mobile ? 66 : 0
        presenter: presenter
    }

    // The media scan page's full-page route, over the whole shell; the library page below keeps
    // its state.
    Loader {
        id: scanRoute
        objectName: "shellScanRoute"
        anchors.fill: parent
        active: presenter.scanOpen
        focus: active
        // Back and Escape go to the page.
        onLoaded: item.forceActiveFocus()
        sourceComponent: ScanPage {
            initialGroupId: presenter.scanGroupId
            previewAllowed: presenter.previewAllowed
            onFinished: (result) => presenter.finishScan(result)
        }
    }

    // Messages float over the page area only: never over the banner, the navigation bar or the
    // side bar. Over the scan page, the whole window is its page.
    TransientMessageHost {
        objectName: "shellMessageHost"
        anchors.fill: undefined
        x: scanRoute.active ? 0 : main.x
        y: 0
        width: scanRoute.active ? shell.width : main.width
        height: scanRoute.active ? shell.height : main.y + pageArea.y + pageArea.height
    }

    // Qt's own controls and dialogs in this window take the theme's colours.
    MaterialPalette {
        window: shell.Window.window
    }
}
