import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.App

// The manual join: the master's address typed by hand. "申请加入" or Enter hands the text to
// the presenter; "取消" closes without a result.
Popup {
    id: dialog
    objectName: "joinDialog"
    property var presenter
    readonly property var texts: presenter.texts
    parent: Overlay.overlay
    modal: true
    Overlay.modal: ThemeScrim {}
    focus: true
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 32)
    padding: 24
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { radius: 24; color: Theme.colors.surfaceContainerHigh }

    // Closed after the press that asked for it has been delivered: closing a modal popup
    // inside its own button's release leaves the overlay holding the next press.
    function submit() {
        const text = field.text
        Qt.callLater(dialog.close)
        dialog.presenter.joinAddress(text)
    }
    onOpened: { field.text = ""; field.forceActiveFocus() }

    // A plain column: a layout here makes the popup's size and position chase each other.
    contentItem: Column {
        spacing: 16
        StyledText {
            objectName: "joinDialogTitle"
            width: parent.width
            text: dialog.texts.joinDialogTitle
            textStyle: "headlineSmall"
        }
        StyledText {
            width: parent.width
            text: dialog.texts.joinDialogText
            color: Theme.colors.onSurfaceVariant
        }
        ColumnLayout {
            width: parent.width
            spacing: 4
            StyledText {
                text: dialog.texts.joinDialogLabel
                textStyle: "labelMedium"
                color: Theme.colors.primary
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 48
                radius: 12
                color: Theme.colors.surfaceContainerLow
                border.width: field.activeFocus ? 1.2 : 0
                border.color: Theme.colors.primary
                TextInput {
                    id: field
                    objectName: "joinAddressField"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 14
                    anchors.verticalCenter: parent.verticalCenter
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    color: Theme.colors.onSurface
                    selectionColor: Theme.colors.primaryContainer
                    selectedTextColor: Theme.colors.onPrimaryContainer
                    font.pixelSize: Theme.text.bodyLarge.pixelSize
                    clip: true
                    Accessible.name: dialog.texts.joinDialogLabel
                    onAccepted: dialog.submit()
                }
                // The hint is ours: a style's placeholder is not plain text.
                Text {
                    objectName: "joinAddressHint"
                    anchors.fill: field
                    verticalAlignment: Text.AlignVCenter
                    visible: field.text.length === 0
                    textFormat: Text.PlainText
                    text: dialog.texts.joinDialogHint
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }
        RowLayout {
            width: parent.width
            spacing: 8
            Item { Layout.fillWidth: true }
            SessionTextButton {
                objectName: "joinCancelButton"
                label: dialog.texts.cancel
                run: function() { Qt.callLater(dialog.close) }
            }
            SessionTextButton {
                objectName: "joinSubmitButton"
                label: dialog.texts.requestJoin
                run: function() { dialog.submit() }
            }
        }
    }
}
