import QtQuick
import Quorel.App

// One swatch of the accent picker: a circle in the accent's colour (with a check mark when
// selected) over its label. Read out as one radio button named by the label; the circle and the
// label are not read out apart.
Item {
    id: option
    property var accent
    property bool selected: false
    signal clicked()

    objectName: "theme-accent-" + accent.name
    implicitWidth: Math.max(48, column.implicitWidth + 16)
    implicitHeight: Math.max(80, column.implicitHeight + 16)
    activeFocusOnTab: true

    Accessible.role: Accessible.RadioButton
    Accessible.name: accent.label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.focusable: true
    Accessible.onPressAction: option.clicked()
    Keys.onSpacePressed: option.clicked()
    Keys.onReturnPressed: option.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: option.selected ? Theme.colors.primaryContainer : Theme.colors.surfaceContainerLowest
        border.width: option.selected ? 1.5 : 0.8
        border.color: option.selected ? Theme.colors.primary : Theme.colors.outlineVariant
    }
    Column {
        id: column
        anchors.centerIn: parent
        spacing: 8
        Rectangle {
            objectName: "accentSwatch"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 26
            height: 26
            radius: 13
            color: option.accent.color
            Icon {
                anchors.centerIn: parent
                visible: option.selected
                name: "check"
                size: 17
                color: "#FFFFFF"
            }
        }
        Text {
            objectName: "accentLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: option.accent.label
            font.pixelSize: 13
            font.weight: option.selected ? 600 : 400
            font.capitalization: Font.MixedCase
            color: option.selected ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
            Accessible.ignored: true
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: option.clicked()
    }
}
