import QtQuick
import QtQuick.Layouts
import Quorel.App

// The accent picker: a caption, then one option per accent, as many per row as fit.
// `selected` is the current accent's name; a tap emits chosen(name) (the settings page passes
// it on to Preferences.setThemeAccent).
ColumnLayout {
    id: picker
    property string selected
    signal chosen(string accent)

    readonly property var layout: Theme.pickerLayout(width, labelMetrics.advanceWidth)

    spacing: 12
    Accessible.role: Accessible.Grouping
    Accessible.name: "主题色"

    TextMetrics {
        id: labelMetrics
        text: "松柏绿"
        font.pixelSize: 13
    }
    StyledText {
        Layout.fillWidth: true
        textStyle: "bodyMedium"
        color: Theme.colors.onSurfaceVariant
        text: "主题色"
    }
    Flow {
        objectName: "accentOptions"
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: Theme.accents
            delegate: ThemeColorOption {
                required property var modelData
                accent: modelData
                width: picker.layout.optionWidth
                selected: modelData.name === picker.selected
                onClicked: picker.chosen(modelData.name)
            }
        }
    }
}
