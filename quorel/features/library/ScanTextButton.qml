import QtQuick
import QtQuick.Controls
import Quorel.App

// A text button in the primary colour; `filled` gives the primary background.
AbstractButton {
    id: button
    property string label
    property bool filled: false
    property color labelColor: filled ? Theme.colors.onPrimary : Theme.colors.primary

    readonly property color shownColor: enabled ? labelColor
                                                : Qt.rgba(Theme.colors.onSurface.r,
                                                          Theme.colors.onSurface.g,
                                                          Theme.colors.onSurface.b, 0.38)
    implicitHeight: 40
    implicitWidth: labelText.implicitWidth + (filled ? 48 : 24)
    hoverEnabled: true
    Accessible.name: label

    background: Rectangle {
        radius: 20
        color: button.filled ? (button.enabled ? Theme.colors.primary
                                               : Qt.rgba(Theme.colors.onSurface.r,
                                                         Theme.colors.onSurface.g,
                                                         Theme.colors.onSurface.b, 0.12))
                             : "transparent"
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.shownColor
            opacity: !button.enabled ? 0 : button.down ? 0.12 : button.hovered ? 0.08 : 0
        }
    }
    contentItem: Text {
        id: labelText
        textFormat: Text.PlainText
        text: button.label
        color: button.shownColor
        font.pixelSize: Theme.text.labelLarge.pixelSize
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
