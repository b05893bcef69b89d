import QtQuick
import Quorel.App

// Search and order, category, scan and folder buttons with the count, the extra folders and
// the selection buttons.
Column {
    id: toolbar
    property var controller
    signal folderRequested()
    spacing: 10

    readonly property bool busy: controller.importing
    readonly property var sortOptions: [
        { value: "name", label: "按名称排序" },
        { value: "recent", label: "最近修改优先" },
        { value: "size", label: "大文件优先" }
    ]

    Row {
        width: parent.width
        spacing: 8
        Rectangle {
            id: searchField
            objectName: "scanSearchField"
            width: parent.width - sortButton.width - parent.spacing
            height: 44
            radius: 12
            color: Theme.colors.surfaceContainerLow
            border.width: search.activeFocus ? 1.2 : 0
            border.color: Theme.colors.primary
            Icon {
                id: searchIcon
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                size: 20
                color: Theme.colors.onSurfaceVariant
            }
            TextInput {
                id: search
                objectName: "scanSearch"
                anchors.left: searchIcon.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: toolbar.controller.query
                onTextEdited: toolbar.controller.query = text
                color: Theme.colors.onSurface
                selectionColor: Theme.colors.primaryContainer
                font.pixelSize: 14
                clip: true
                Accessible.name: "搜索名称或文件夹"
            }
            Text {
                anchors.fill: search
                verticalAlignment: Text.AlignVCenter
                visible: search.text.length === 0
                textFormat: Text.PlainText
                text: "搜索名称或文件夹"
                color: Theme.colors.onSurfaceVariant
                font.pixelSize: 14
                elide: Text.ElideRight
            }
        }
        ScanIconButton {
            id: sortButton
            objectName: "scanSortButton"
            anchors.verticalCenter: parent.verticalCenter
            iconName: "tune"
            tooltip: "排序"
            onClicked: sortMenu.openFrom(sortButton, true)
            ScanChoiceMenu {
                id: sortMenu
                objectName: "scanSortMenu"
                options: toolbar.sortOptions
                current: toolbar.controller.sort
                onChosen: (value) => toolbar.controller.sort = value
            }
        }
    }

    SegmentedControl {
        objectName: "scanCategory"
        width: Math.min(parent.width, 360)
        segments: [
            { value: "all", label: "全部" },
            { value: "audio", label: "音频" },
            { value: "video", label: "视频" }
        ]
        selected: toolbar.controller.category
        onChosen: (value) => toolbar.controller.category = value
    }

    Flow {
        width: parent.width
        spacing: 8
        ScanTextButton {
            objectName: "scanButton"
            filled: true
            label: toolbar.controller.scanning ? "停止扫描" : "重新扫描"
            enabled: !toolbar.busy
            onClicked: toolbar.controller.scanning ? toolbar.controller.stopScan()
                                                   : toolbar.controller.scan()
        }
        ScanTextButton {
            objectName: "addFolderButton"
            label: "添加文件夹"
            enabled: !toolbar.busy && !toolbar.controller.scanning
            onClicked: toolbar.folderRequested()
        }
        Text {
            objectName: "scanCount"
            height: 40
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            text: toolbar.controller.countText
            color: Theme.colors.onSurfaceVariant
            font.pixelSize: 14
        }
    }

    Flow {
        width: parent.width
        spacing: 8
        visible: toolbar.controller.extraFolders.length > 0
        Repeater {
            model: toolbar.controller.extraFolders
            delegate: Rectangle {
                id: chip
                required property string modelData
                height: 32
                width: chipText.width + 44
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Theme.colors.outline
                Text {
                    id: chipText
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 220)
                    textFormat: Text.PlainText
                    text: chip.modelData
                    elide: Text.ElideMiddle
                    color: Theme.colors.onSurface
                    font.pixelSize: 13
                    HoverHandler { id: chipHover }
                    ScanToolTip {
                        visible: chipHover.hovered
                        text: chip.modelData
                    }
                }
                ScanIconButton {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    size: 32
                    iconName: "close"
                    tooltip: "移除"
                    enabled: !toolbar.busy && !toolbar.controller.scanning
                    onClicked: toolbar.controller.removeFolder(chip.modelData)
                }
            }
        }
    }

    Flow {
        width: parent.width
        spacing: 4
        ScanTextButton {
            objectName: "selectVisibleButton"
            label: "全选当前列表"
            enabled: !toolbar.busy
            onClicked: toolbar.controller.selectVisible(false)
        }
        ScanTextButton {
            objectName: "invertButton"
            label: "反选"
            enabled: !toolbar.busy
            onClicked: toolbar.controller.selectVisible(true)
        }
        ScanTextButton {
            objectName: "clearSelectionButton"
            label: "取消选择"
            enabled: !toolbar.busy && toolbar.controller.selectedCount > 0
            onClicked: toolbar.controller.clearSelection()
        }
    }
}
