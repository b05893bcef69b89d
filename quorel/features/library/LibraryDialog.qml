import QtQuick
import QtQuick.Controls
import Quorel.App

// A modal dialog of the page: a title, the caller's content and a row of actions, all drawn
// with plain-text labels of our own.
Popup {
    id: dialog
    property string title
    property real dialogWidth: 420
    default property alias body: bodyColumn.data
    property alias actions: actionRow.data

    modal: true
    focus: true
    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: Math.min(dialogWidth, parent ? parent.width - 32 : dialogWidth)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 24
        color: Theme.colors.surfaceContainerHigh
    }
    contentItem: Column {
        spacing: 16
        StyledText {
            objectName: "dialogTitle"
            width: parent.width
            textStyle: "titleLarge"
            text: dialog.title
        }
        Column {
            id: bodyColumn
            width: parent.width
            spacing: 8
        }
        Row {
            id: actionRow
            anchors.right: parent.right
            spacing: 8
        }
    }
}
