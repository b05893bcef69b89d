import QtQuick
import QtQuick.Controls
import Quorel.App

// A modal dialog of the page: a title, the caller's content and a row of actions, all drawn
// with plain-text labels of our own. As a sheet it rises from the bottom edge at full width.
Popup {
    id: dialog
    property string title
    property real dialogWidth: 420
    property bool sheet: false
    default property alias body: bodyColumn.data
    property alias actions: actionRow.data

    modal: true
    focus: true
    parent: Overlay.overlay
    x: sheet || !parent ? 0 : Math.round((parent.width - width) / 2)
    y: parent ? (sheet ? parent.height - height : Math.round((parent.height - height) / 2)) : 0
    width: sheet ? (parent ? parent.width : dialogWidth)
                 : Math.min(dialogWidth, parent ? parent.width - 32 : dialogWidth)
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: dialog.sheet ? 28 : 24
        color: Theme.colors.surfaceContainerHigh
        // A sheet is rounded at its top corners only.
        Rectangle {
            visible: dialog.sheet
            width: parent.width
            height: parent.radius
            anchors.bottom: parent.bottom
            color: parent.color
        }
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
