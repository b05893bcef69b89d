import QtQuick
import Quorel.App

// The device name editor: a filled field with a leading edit icon and a hint, at most 40
// characters and no counter. The done key does not save. What is typed goes to the presenter
// as it stands.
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
        maximumLength: 40
        text: field.presenter ? field.presenter.name : ""
        onTextEdited: if (field.presenter) field.presenter.name = text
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
