import QtQuick
import Quorel.App

// The one question before leaving during an import, over a scrim that takes every press.
Rectangle {
    id: dialog
    property var controller
    color: Qt.rgba(0, 0, 0, 0.32)
    visible: controller.confirmingClose
    MouseArea { anchors.fill: parent }

    Rectangle {
        objectName: "closeDialog"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        height: body.implicitHeight + 48
        radius: 24
        color: Theme.colors.surfaceContainerLowest
        Column {
            id: body
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 16
            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: "停止添加并返回？"
                wrapMode: Text.Wrap
                color: Theme.colors.onSurface
                font.pixelSize: 22
            }
            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: "已加入的资源会保留，尚未完成的文件不会加入。"
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                font.pixelSize: 14
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                ScanTextButton {
                    objectName: "continueImportButton"
                    label: "继续添加"
                    onClicked: dialog.controller.answerClose(false)
                }
                ScanTextButton {
                    objectName: "stopAndReturnButton"
                    label: "停止并返回"
                    onClicked: dialog.controller.answerClose(true)
                }
            }
        }
    }
}
