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
    // What the window leaves for the body once the title, the actions and the margins are in.
    readonly property real bodyRoom: Math.max(48, (parent ? parent.height : 0) - 32 - topPadding
                                                  - bottomPadding - titleText.height
                                                  - actionRow.height - 2 * 16)
    default property alias body: bodyColumn.data
    property alias actions: actionRow.data

    modal: true
    Overlay.modal: ThemeScrim {}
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
            id: titleText
            objectName: "dialogTitle"
            width: parent.width
            textStyle: "titleLarge"
            text: dialog.title
        }
        // Content taller than the window leaves scrolls inside the dialog, which stays inside
        // the window with its title and actions.
        Flickable {
            id: bodyScroll
            objectName: "dialogBody"
            width: parent.width
            height: Math.min(bodyColumn.implicitHeight, dialog.bodyRoom)
            contentHeight: bodyColumn.implicitHeight
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ThemeScrollBar { objectName: "dialogScrollBar" }
            Column {
                id: bodyColumn
                // Room for the scroll bar beside the text when it scrolls.
                width: bodyScroll.width - (bodyScroll.interactive ? 12 : 0)
                spacing: 8
            }
        }
        Row {
            id: actionRow
            anchors.right: parent.right
            spacing: 8
        }
    }
}
