import QtQuick
import Quorel.App

// A filled text field with a leading icon and a hint of our own (plain text). `edited(text)`
// follows every edit.
Rectangle {
    id: field
    property string iconName: "search"
    property string hint
    property alias text: input.text
    property alias input: input
    property string errorText
    signal edited(string text)

    implicitHeight: 48
    radius: 12
    color: Theme.colors.surfaceContainerLow
    border.width: errorText.length > 0 ? 1.5 : input.activeFocus ? 1.2 : 0
    border.color: errorText.length > 0 ? Theme.colors.error : Theme.colors.primary

    Icon {
        id: leading
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        name: field.iconName
        size: 20
        visible: name.length > 0
        color: Theme.colors.onSurfaceVariant
    }
    TextInput {
        id: input
        anchors.left: leading.visible ? leading.right : parent.left
        anchors.leftMargin: leading.visible ? 12 : 14
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        onTextEdited: field.edited(text)
        color: Theme.colors.onSurface
        selectionColor: Theme.colors.primaryContainer
        selectedTextColor: Theme.colors.onPrimaryContainer
        font.pixelSize: Theme.text.bodyLarge.pixelSize
        clip: true
        Accessible.name: field.hint
    }
    Text {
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
