import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Quorel.App

// The media scan page: the files found on this machine in one list, with the toolbar and the
// notices above the rows, the preview strip and the footer below (the footer ends the list in
// the compact layout). The library page pushes it and pops it on `finished` ("" or "manual").
Item {
    id: page
    objectName: "scanPage"
    // The group selected on the library page: the first target of the import.
    property string initialGroupId
    // Whether this device may preview now; live.
    property bool previewAllowed: true
    property alias controller: scanController
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool mobile: Ui.isMobileLayout(windowWidth)
    readonly property real margin: mobile ? 12 : 24
    signal finished(string result)

    focus: true
    Keys.onBackPressed: (event) => { scanController.close(""); event.accepted = true }
    Keys.onEscapePressed: (event) => { scanController.close(""); event.accepted = true }

    ScanPageController {
        id: scanController
        initialGroupId: page.initialGroupId
        previewAllowed: page.previewAllowed
        onFinished: (result) => page.finished(result)
    }

    // The first scan starts once the page has been drawn.
    property bool firstFrameSeen: false
    Connections {
        target: page.Window.window
        enabled: target !== null && !page.firstFrameSeen
        function onFrameSwapped() {
            page.firstFrameSeen = true
            scanController.opened()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    Item {
        id: titleBar
        width: parent.width
        height: 56
        ScanIconButton {
            id: back
            objectName: "scanBackButton"
            x: page.margin - 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "chevron_right"
            rotation: 180
            tooltip: "返回资源库"
            onClicked: scanController.close("")
        }
        Text {
            objectName: "scanTitle"
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: pickFiles.left
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "扫描本机"
            elide: Text.ElideRight
            color: Theme.colors.onSurface
            font.pixelSize: 22
        }
        ScanTextButton {
            id: pickFiles
            objectName: "pickFilesButton"
            anchors.right: parent.right
            anchors.rightMargin: page.margin - 8
            anchors.verticalCenter: parent.verticalCenter
            label: "选择文件"
            enabled: !scanController.importing
            onClicked: scanController.close("manual")
        }
    }

    Item {
        id: body
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 2 * page.margin, 1040)
        readonly property bool compact: height < 400

        ScanProgressBar {
            id: progress
            objectName: "scanProgress"
            width: parent.width
            height: 4
            indeterminate: true
            opacity: scanController.scanning ? 1 : 0
        }

        ListView {
            id: list
            objectName: "scanList"
            anchors.top: progress.bottom
            anchors.topMargin: 8
            anchors.bottom: strip.visible ? strip.top : (fixedFooter.visible ? fixedFooter.top
                                                                             : parent.bottom)
            anchors.bottomMargin: 8
            width: parent.width
            clip: true
            model: scanController.entries
            boundsBehavior: Flickable.StopAtBounds
            // A new order or search resets the rows: pooled rows are refilled, not rebuilt.
            reuseItems: true
            // A batch arrives as many small inserts; taking them in after each batch keeps the
            // list's pending changes short (they are otherwise gathered until the next frame).
            Connections {
                target: scanController.entries
                function onCountChanged() { list.forceLayout() }
            }
            ScrollBar.vertical: ThemeScrollBar { objectName: "scanScrollBar" }

            header: Column {
                width: list.width
                spacing: 12
                bottomPadding: 8
                ScanToolbar {
                    width: parent.width
                    controller: scanController
                    onFolderRequested: scanController.pickFolder()
                }
                ScanNotices {
                    width: parent.width
                    controller: scanController
                }
                EmptyPanel {
                    objectName: "scanEmpty"
                    width: parent.width
                    visible: scanController.entries.visibleCount === 0
                    icon: "library_music"
                    title: scanController.emptyTitle
                    message: "可以添加其他文件夹，或选择文件添加。"
                }
            }
            delegate: ScanEntryRow {
                width: list.width
                controller: scanController
                onMenuRequested: (anchor) => rowMenu.openFrom(anchor, true)
            }
            footer: Item {
                width: list.width
                height: body.compact ? inlineFooter.implicitHeight : 0
                ScanFooter {
                    id: inlineFooter
                    objectName: "scanFooterInList"
                    width: parent.width
                    visible: body.compact
                    controller: scanController
                }
            }
        }

        ScanPreviewStrip {
            id: strip
            anchors.bottom: fixedFooter.visible ? fixedFooter.top : parent.bottom
            anchors.bottomMargin: 8
            width: parent.width
            controller: scanController.preview
            previewEnabled: scanController.canPreview
            compact: body.compact
            openAvailable: scanController.canOpenExternally
            onOpenRequested: scanController.openPreviewed()
        }

        ScanFooter {
            id: fixedFooter
            objectName: "scanFooter"
            anchors.bottom: parent.bottom
            width: parent.width
            height: visible ? implicitHeight : 0
            visible: !body.compact
            controller: scanController
        }
    }

    // One file menu for all rows; it acts on the entry captured when it opened.
    ScanChoiceMenu {
        id: rowMenu
        objectName: "sourceActionsMenu"
        markCurrent: false
        options: [
            { value: "open", label: "用其他播放器打开", enabled: scanController.canOpenExternally },
            { value: "reveal", label: "在文件夹中显示", enabled: true }
        ]
        onChosen: (value) => scanController.runMenuAction(value)
    }

    ScanCloseDialog {
        anchors.fill: parent
        controller: scanController
    }

    FolderDialog {
        id: folderDialog
        objectName: "folderPicker"
        // Followed, not only looked up once: the page may be built before it is in a window.
        parentWindow: page.Window.window
        title: "添加文件夹"
        onAccepted: scanController.addFolderUrl(selectedFolder)
    }
    Connections {
        target: scanController
        function onFolderDialogRequested(folder) {
            folderDialog.currentFolder = folder
            folderDialog.open()
            // A dialog that did not open (no window to show it in) is a failure of the dialog.
            if (!folderDialog.visible)
                scanController.folderDialogFailed()
        }
    }
}
