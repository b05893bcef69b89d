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
    signal chosen(string value)

    implicitHeight: minimumHeight
    implicitWidth: row.implicitWidth
    Accessible.role: Accessible.Grouping

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: Theme.colors.outline
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 1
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
                    color: Theme.colors.secondaryContainer
                    Rectangle {
                        visible: segment.first !== segment.last
                        width: parent.width / 2
                        height: parent.height
                        x: segment.first ? parent.width / 2 : 0
                        color: parent.color
                    }
                }
                Rectangle {
                    visible: !segment.first
                    width: 1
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
                        color: segment.isSelected ? Theme.colors.onSecondaryContainer : Theme.colors.onSurface
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: segment.modelData.label
                        font.pixelSize: Theme.text.labelLarge.pixelSize
                        font.weight: Theme.text.labelLarge.weight
                        font.capitalization: Font.MixedCase
                        color: segment.isSelected ? Theme.colors.onSecondaryContainer : Theme.colors.onSurface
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
