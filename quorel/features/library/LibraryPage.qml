import QtQuick
import QtQuick.Controls
import Quorel.App

// Page 1 of the shell: this device's library under a group, category and title filter, with
// batch moves, group dialogs, imports, local preview and group play. One virtualised list: the
// heading, filters and list header are its header, the rows its delegates, the empty panels its
// footer, so a library of any size shows as fast as a few screens of rows. The page fills the
// area the shell gives it and scrolls by itself.
Item {
    id: page
    objectName: "libraryPage"
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool mobile: Ui.isMobileLayout(windowWidth)
    property alias presenter: libraryPresenter
    property alias list: list
    // The same span as every other page's content: at most 1160 wide, centred, the shell's
    // margins at the sides.
    readonly property real contentX: Ui.pageContentX(list.width, mobile)
    readonly property real contentWidth: Ui.pageContentWidthIn(list.width, mobile)
    readonly property real contentTop: Ui.pageTopMargin(mobile)
    readonly property bool columns: !mobile && libraryPresenter.columnMode(contentWidth)

    LibraryPresenter {
        id: libraryPresenter
    }

    ListView {
        id: list
        objectName: "libraryList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: libraryPresenter.rows
        header: page.mobile ? mobileHeader : desktopHeader
        delegate: page.mobile ? mobileRow : desktopRow
        footer: footerPanel
        ScrollBar.vertical: ThemeScrollBar { objectName: "pageScrollBar" }
    }

    Component {
        id: desktopHeader
        Item {
            width: ListView.view.width
            height: headerColumn.implicitHeight + page.contentTop
            LibraryDesktopHeader {
                id: headerColumn
                x: page.contentX
                y: page.contentTop
                width: page.contentWidth
                presenter: libraryPresenter
                pageDialogs: dialogs
                columns: page.columns
            }
        }
    }
    Component {
        id: mobileHeader
        Item {
            width: ListView.view.width
            height: headerColumn.implicitHeight + page.contentTop + 12
            LibraryMobileHeader {
                id: headerColumn
                x: page.contentX
                y: page.contentTop
                width: page.contentWidth
                presenter: libraryPresenter
                pageDialogs: dialogs
            }
        }
    }
    Component {
        id: desktopRow
        Item {
            id: slot
            required property int index
            required property var model
            width: ListView.view.width
            height: row.implicitHeight
            LibraryRow {
                id: row
                x: page.contentX
                width: page.contentWidth
                height: implicitHeight
                index: slot.index
                itemId: slot.model.itemId
                title: slot.model.title
                status: slot.model.status
                statusLabel: slot.model.statusLabel
                category: slot.model.category
                hasCopy: slot.model.hasCopy
                busy: slot.model.busy
                errorText: slot.model.errorText
                durationColumn: slot.model.durationColumn
                desktopSubtitle: slot.model.desktopSubtitle
                columnSubtitle: slot.model.columnSubtitle
                presenter: libraryPresenter
                pageDialogs: dialogs
                columns: page.columns
                managing: libraryPresenter.managing
            }
        }
    }
    Component {
        id: mobileRow
        Item {
            id: slot
            required property int index
            required property var model
            width: ListView.view.width
            height: row.implicitHeight
            LibraryMobileRow {
                id: row
                x: page.contentX
                width: page.contentWidth
                height: implicitHeight
                index: slot.index
                itemId: slot.model.itemId
                title: slot.model.title
                status: slot.model.status
                category: slot.model.category
                hasCopy: slot.model.hasCopy
                errorText: slot.model.errorText
                mobileSummary: slot.model.mobileSummary
                presenter: libraryPresenter
                pageDialogs: dialogs
                managing: libraryPresenter.managing
            }
        }
    }
    Component {
        id: footerPanel
        Item {
            width: ListView.view.width
            height: card.height + 2 * page.contentTop
            // The end of the list card: its rounded bottom corners below the rows, or the whole
            // card around an empty panel. Its top is square where the card goes on above it (the
            // desktop header's top of the card, or the rows).
            Item {
                id: card
                objectName: "listCardEnd"
                readonly property real radius: page.mobile ? 20 : 18
                readonly property bool continues: !page.mobile || libraryPresenter.rows.count > 0
                x: page.contentX
                width: page.contentWidth
                height: panel.visible ? panel.implicitHeight + 18 : radius
                clip: true
                Rectangle {
                    y: card.continues ? -card.radius : 0
                    width: parent.width
                    height: parent.height - y
                    color: Theme.colors.surfaceContainerLowest
                    radius: card.radius
                }
                EmptyPanel {
                    id: panel
                    objectName: libraryPresenter.itemCount === 0 ? "emptyLibrary" : "noMatch"
                    width: parent.width
                    visible: libraryPresenter.rows.count === 0
                    icon: libraryPresenter.itemCount === 0 ? "library_music" : "search_off"
                    title: libraryPresenter.itemCount === 0 ? libraryPresenter.texts.emptyTitle
                                                            : libraryPresenter.texts.noMatchTitle
                    message: libraryPresenter.itemCount === 0
                             ? (page.mobile ? libraryPresenter.texts.emptyMobile : libraryPresenter.texts.emptyDesktop)
                             : (page.mobile ? libraryPresenter.texts.noMatchMobile : libraryPresenter.texts.noMatchDesktop)
                    action: libraryPresenter.itemCount === 0 && !page.mobile ? firstImport : null
                }
            }
        }
    }
    Component {
        id: firstImport
        LibraryButton {
            objectName: "firstImportButton"
            kind: "filled"
            iconName: "add"
            enabled: !libraryPresenter.importing
            label: libraryPresenter.texts.emptyAction
            onClicked: libraryPresenter.startImport()
        }
    }

    LibraryDialogs {
        id: dialogs
        presenter: libraryPresenter
        mobile: page.mobile
    }

    // The scan page as a full-window route over the shell, for the import's "扫描本机"; it
    // closes with the scan page's result, and goes with this page.
    Loader {
        id: scanRoute
        objectName: "libraryScanRoute"
        parent: page.Window.contentItem ? page.Window.contentItem : page
        anchors.fill: parent
        z: 1000
        active: libraryPresenter.scanPageOpen
        visible: active
        sourceComponent: Component {
            FocusScope {
                // Nothing under the route takes a press, a hover or a wheel.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                    onWheel: (wheel) => { wheel.accepted = true }
                }
                ScanPage {
                    anchors.fill: parent
                    focus: true
                    initialGroupId: libraryPresenter.scanGroupId
                    previewAllowed: libraryPresenter.previewAllowed
                    onFinished: (result) => libraryPresenter.scanPageFinished(result)
                }
            }
        }
        onLoaded: item.forceActiveFocus()
    }
}
