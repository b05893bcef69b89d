import QtQuick
import QtQuick.Layouts
import Quorel.App

// This device's connection addresses, each with a copy button; a note when there is none.
ColumnLayout {
    id: list
    property var presenter
    readonly property var texts: presenter.texts
    spacing: 4

    StyledText {
        objectName: "noAddresses"
        Layout.fillWidth: true
        visible: list.presenter.addresses.length === 0
        text: list.texts.noAddresses
        color: Theme.colors.onSurfaceVariant
    }
    Repeater {
        model: list.presenter.addresses
        delegate: RowLayout {
            required property string modelData
            objectName: "addressRow-" + modelData
            Layout.fillWidth: true
            spacing: 8
            TextEdit {
                objectName: "addressText"
                Layout.fillWidth: true
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                text: modelData
                color: Theme.colors.onSurface
                font.pixelSize: 15
                font.weight: 600
            }
            SessionIconButton {
                objectName: "copyAddressButton"
                iconName: "content_copy"
                tooltip: list.texts.copyTooltip
                run: function() { list.presenter.copyAddress(modelData) }
            }
        }
    }
}
