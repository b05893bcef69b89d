import QtQuick
import Quorel.App

// While importing: its progress and "停止添加". Otherwise the chosen count and size, the group
// the import goes into and "加入资源库".
Item {
    id: footer
    property var controller
    readonly property bool narrow: width < 480
    implicitHeight: (footer.controller.importing ? column.implicitHeight
                                               : idle.implicitHeight) + 24

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }
    Column {
        id: column
        y: 12
        width: parent.width
        spacing: 8
        visible: footer.controller.importing
        ScanProgressBar {
            objectName: "importProgress"
            width: parent.width
            indeterminate: footer.controller.importTotal < 1
            value: footer.controller.importTotal < 1 ? 0
                   : footer.controller.importDone / footer.controller.importTotal
        }
        Item {
            width: parent.width
            height: Math.max(progressTexts.implicitHeight, stopButton.implicitHeight)
            Column {
                id: progressTexts
                anchors.left: parent.left
                anchors.right: stopButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "importProgressText"
                    textFormat: Text.PlainText
                    text: footer.controller.importProgressText
                    color: Theme.colors.onSurface
                    font.pixelSize: 14
                }
                Text {
                    width: parent.width
                    visible: footer.controller.importName.length > 0
                    textFormat: Text.PlainText
                    text: footer.controller.importName
                    elide: Text.ElideMiddle
                    color: Theme.colors.onSurfaceVariant
                    font.pixelSize: 12
                }
            }
            ScanTextButton {
                id: stopButton
                objectName: "stopImportButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: "停止添加"
                onClicked: footer.controller.stopImport()
            }
        }
    }
    Column {
        id: idle
        y: 12
        width: parent.width
        spacing: 8
        visible: !footer.controller.importing
        Text {
            objectName: "chosenText"
            textFormat: Text.PlainText
            text: footer.controller.chosenText
            color: Theme.colors.onSurface
            font.pixelSize: 14
        }
        Flow {
            width: parent.width
            spacing: 12
            Row {
                spacing: 8
                height: 44
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "加入分组"
                    color: Theme.colors.onSurfaceVariant
                    font.pixelSize: 14
                }
                Rectangle {
                    id: groupButton
                    objectName: "groupChoice"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(160, groupText.implicitWidth + 48)
                    height: 40
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.colors.outline
                    readonly property var shown: footer.controller.groupOptions[footer.controller.groupIndex]
                    Text {
                        id: groupText
                        objectName: "groupChoiceText"
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 44
                        textFormat: Text.PlainText
                        text: groupButton.shown ? groupButton.shown.label : ""
                        elide: Text.ElideRight
                        color: Theme.colors.onSurface
                        font.pixelSize: 14
                    }
                    Icon {
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        name: "expand_more"
                        size: 20
                        color: Theme.colors.onSurfaceVariant
                    }
                    TapHandler { onTapped: groupMenu.openFrom(groupButton, false) }
                    ScanChoiceMenu {
                        id: groupMenu
                        objectName: "groupMenu"
                        options: footer.controller.groupOptions
                        current: groupButton.shown ? groupButton.shown.value : ""
                        // Every activation counts, the option already shown included.
                        onChosen: (value) => footer.controller.chooseGroup(value)
                    }
                }
            }
            ScanTextButton {
                objectName: "addButton"
                width: footer.narrow ? parent.width : implicitWidth
                filled: true
                label: "加入资源库"
                enabled: footer.controller.canAdd
                onClicked: footer.controller.add()
            }
        }
    }
}
