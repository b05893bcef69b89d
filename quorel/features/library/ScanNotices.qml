import QtQuick
import Quorel.App

// The import summary, the error notice and the folders that could not be read completely.
Column {
    id: notices
    property var controller
    property bool foldersOpen: false
    spacing: 8

    Banner {
        objectName: "scanResult"
        width: parent.width
        visible: notices.controller.resultText.length > 0
        text: notices.controller.resultText
    }
    Rectangle {
        objectName: "scanError"
        width: parent.width
        visible: notices.controller.errorText.length > 0
        height: visible ? errorRow.implicitHeight + 24 : 0
        radius: 12
        color: Theme.colors.errorTint
        Icon {
            id: errorIcon
            x: 14
            y: 12
            name: "error"
            size: 20
            color: Theme.colors.error
        }
        Text {
            id: errorRow
            objectName: "scanErrorText"
            anchors.left: errorIcon.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 14
            y: 12
            textFormat: Text.PlainText
            text: notices.controller.errorText
            wrapMode: Text.Wrap
            color: Theme.colors.error
            font.pixelSize: 14
        }
    }
    Column {
        width: parent.width
        visible: notices.controller.folderErrors.length > 0
        spacing: 4
        Rectangle {
            objectName: "folderErrorsToggle"
            width: parent.width
            height: 40
            radius: 8
            color: Theme.colors.surfaceContainerLow
            Icon {
                id: warnIcon
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "warning"
                size: 20
                color: Theme.colors.onSurfaceVariant
            }
            Text {
                anchors.left: warnIcon.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: notices.controller.folderErrorsTitle
                color: Theme.colors.onSurface
                font.pixelSize: 14
            }
            Icon {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "expand_more"
                size: 20
                rotation: notices.foldersOpen ? 180 : 0
                color: Theme.colors.onSurfaceVariant
            }
            TapHandler { onTapped: notices.foldersOpen = !notices.foldersOpen }
        }
        Repeater {
            model: notices.foldersOpen ? notices.controller.folderErrors.slice(0, 8) : []
            delegate: Text {
                required property string modelData
                x: 42
                width: parent.width - 42
                textFormat: Text.PlainText
                text: modelData
                elide: Text.ElideMiddle
                color: Theme.colors.onSurfaceVariant
                font.pixelSize: 13
            }
        }
    }
}
