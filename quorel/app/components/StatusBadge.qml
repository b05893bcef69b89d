import QtQuick
import Quorel.App

// A small rounded label: tertiary-container colours when it asks for attention.
Rectangle {
    id: badge
    property string label
    property bool attention: false

    radius: 5
    color: attention ? Theme.colors.tertiaryContainer : Theme.colors.primaryContainer
    implicitWidth: text.implicitWidth + 12
    implicitHeight: text.implicitHeight + 4

    Text {
        id: text
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: badge.label
        font.pixelSize: 11
        font.weight: Font.Medium
        font.capitalization: Font.MixedCase
        color: badge.attention ? Theme.colors.onTertiaryContainer : Theme.colors.onPrimaryContainer
    }
}
