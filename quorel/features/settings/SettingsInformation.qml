import QtQuick
import QtQuick.Layouts
import Quorel.App

// The information rows (label muted above the value) separated by dividers, then the note.
ColumnLayout {
    id: information
    property var presenter
    spacing: 0

    Repeater {
        model: information.presenter ? information.presenter.informationRows : []
        delegate: ColumnLayout {
            required property var modelData
            required property int index
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                visible: index > 0
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.colors.outlineVariant
            }
            StyledText {
                objectName: "informationLabel"
                Layout.fillWidth: true
                Layout.topMargin: 10
                textStyle: "bodyMedium"
                color: Theme.colors.onSurfaceVariant
                text: modelData.label
            }
            StyledText {
                objectName: "informationValue"
                Layout.fillWidth: true
                Layout.bottomMargin: 10
                textStyle: "bodyLarge"
                text: modelData.value
            }
        }
    }
    StyledText {
        objectName: "informationNote"
        Layout.fillWidth: true
        Layout.topMargin: 6
        font.pixelSize: 13
        lineHeight: 13 * 1.6
        color: Theme.colors.onSurfaceVariant
        text: information.presenter ? information.presenter.texts.informationNote : ""
    }
}
