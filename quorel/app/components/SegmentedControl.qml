import QtQuick
import QtQuick.Layouts
import Quorel.App

// A row of mutually exclusive segments without check marks. `segments` is a list of
// {value, label, icon}; `selected` the value shown as chosen; a tap emits chosen(value).
Item {
    id: control
    property var segments: []
    property string selected
    property real minimumHeight: 44
    // Colours of the segments and the frame; a page may set its own (the settings page has no
    // borders and fills every segment).
    property color selectedColor: Theme.colors.secondaryContainer
    property color selectedTextColor: Theme.colors.onSecondaryContainer
    property color unselectedColor: "transparent"
    property color unselectedTextColor: Theme.colors.onSurface
    property real borderWidth: 1
    signal chosen(string value)

    implicitHeight: minimumHeight
    implicitWidth: row.implicitWidth
    Accessible.role: Accessible.Grouping

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: height / 2
        color: control.unselectedColor
        border.width: control.borderWidth
        border.color: Theme.colors.outline
        visible: control.borderWidth > 0 || control.unselectedColor.a > 0
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: control.borderWidth
        spacing: 0

        Repeater {
            model: control.segments
            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                readonly property bool isSelected: modelData.value === control.selected
                readonly property bool first: index === 0
                readonly property bool last: index === control.segments.length - 1
                objectName: "segment-" + modelData.value
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitWidth: content.implicitWidth + 32

                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: isSelected
                Accessible.onPressAction: control.chosen(modelData.value)

                // The selected fill: rounded at the outer ends only.
                Rectangle {
                    anchors.fill: parent
                    visible: segment.isSelected
                    radius: (segment.first || segment.last) ? height / 2 : 0
                    color: control.selectedColor
                    Rectangle {
                        visible: segment.first !== segment.last
                        width: parent.width / 2
                        height: parent.height
                        x: segment.first ? parent.width / 2 : 0
                        color: parent.color
                    }
                }
                Rectangle {
                    visible: !segment.first && control.borderWidth > 0
                    width: control.borderWidth
                    height: parent.height
                    color: Theme.colors.outline
                }
                Row {
                    id: content
                    anchors.centerIn: parent
                    spacing: 8
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: segment.modelData.icon || ""
                        size: 18
                        visible: name.length > 0
                        color: segment.isSelected ? control.selectedTextColor : control.unselectedTextColor
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: segment.modelData.label
                        font.pixelSize: Theme.text.labelLarge.pixelSize
                        font.weight: Theme.text.labelLarge.weight
                        font.capitalization: Font.MixedCase
                        color: segment.isSelected ? control.selectedTextColor : control.unselectedTextColor
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: control.chosen(segment.modelData.value)
                }
            }
        }
    }
}
