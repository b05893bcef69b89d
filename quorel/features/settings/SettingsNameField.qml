import QtQuick
import Quorel.App

// The device name editor: a filled field with a leading edit icon and a hint, no counter. It
// shows the whole current name, also one longer than the 40 characters that typing may reach,
// so what it shows is what "保存名称" saves. The done key does not save. What is typed goes to
// the presenter as it stands.
Rectangle {
    id: field
    objectName: "nameField"
    property var presenter
    property string hint
    property alias input: input

    implicitHeight: 48
    radius: 12
    color: Theme.colors.surfaceContainerLow
    border.width: input.activeFocus ? 1.2 : 0
    border.color: Theme.colors.primary

    Icon {
        id: leading
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        name: "edit"
        size: 20
        color: Theme.colors.onSurfaceVariant
    }
    TextInput {
        id: input
        objectName: "nameInput"
        anchors.left: leading.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: field.presenter ? field.presenter.name : ""
        onTextEdited: {
            if (!field.presenter)
                return
            const kept = field.presenter.limitNameEdit(field.presenter.name, text)
            if (kept !== text) {
                // The cursor stays before what followed it.
                const fromEnd = text.length - cursorPosition
                text = kept
                cursorPosition = Math.max(0, kept.length - fromEnd)
            }
            field.presenter.name = kept
        }
        color: Theme.colors.onSurface
        selectionColor: Theme.colors.primaryContainer
        selectedTextColor: Theme.colors.onPrimaryContainer
        font.pixelSize: Theme.text.bodyLarge.pixelSize
        clip: true
        EnterKey.type: Qt.EnterKeyDone
        Accessible.name: field.hint
    }
    Text {
        objectName: "nameHint"
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text.length === 0
        textFormat: Text.PlainText
        text: field.hint
        font.pixelSize: 14
        color: Theme.colors.onSurfaceVariant
        elide: Text.ElideRight
    }
}
