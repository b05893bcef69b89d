import QtQuick
import Quorel.App

// A filled text field with a leading icon and a hint of our own (plain text). With a `label`,
// the label names the field above its text and stays there whatever the field holds; the hint
// then shows only while the field is empty. `edited(text)` follows every edit.
Rectangle {
    id: field
    property string iconName: "search"
    property string hint
    property string label
    readonly property bool labelled: label.length > 0
    property alias text: input.text
    property alias input: input
    property string errorText
    signal edited(string text)

    implicitHeight: labelled ? 60 : 48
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
        anchors.verticalCenterOffset: field.labelled ? 9 : 0
        onTextEdited: field.edited(text)
        color: Theme.colors.onSurface
        selectionColor: Theme.colors.primaryContainer
        selectedTextColor: Theme.colors.onPrimaryContainer
        font.pixelSize: Theme.text.bodyLarge.pixelSize
        clip: true
        Accessible.name: field.labelled ? field.label : field.hint
    }
    Text {
        objectName: "fieldLabel"
        visible: field.labelled
        anchors.left: input.left
        anchors.right: input.right
        y: 9
        textFormat: Text.PlainText
        text: field.label
        font.pixelSize: 12
        color: field.errorText.length > 0 ? Theme.colors.error
               : input.activeFocus ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        elide: Text.ElideRight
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
