import QtQuick
import QtQuick.Controls
import Quorel.App

// One control of the master's row: a 56-high icon button with 13-point corners, the label as
// its tool tip and accessible name.
Item {
    id: control
    property string label
    property string iconName
    property bool emphasised: false
    property var run: null
    readonly property bool active: typeof run === "function"

    implicitHeight: 56
    enabled: active
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        objectName: "controlBackground"
        anchors.fill: parent
        radius: 13
        color: control.enabled && control.emphasised ? Theme.colors.primary : Theme.colors.surfaceContainerLow
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.emphasised ? Theme.colors.onPrimary : Theme.colors.primary
            opacity: tap.pressed ? 0.12 : hover.hovered ? 0.08 : 0
        }
    }
    Icon {
        anchors.centerIn: parent
        name: control.iconName
        size: 27
        color: !control.enabled ? Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                          Theme.colors.onSurface.b, 0.3)
             : control.emphasised ? Theme.colors.onPrimary : Theme.colors.primary
    }
    HoverHandler { id: hover }
    TapHandler {
        id: tap
        onTapped: if (control.active) control.run()
    }
    ToolTip {
        visible: hover.hovered
        delay: 500
        background: Rectangle { radius: 6; color: Theme.colors.inverseSurface }
        contentItem: Text {
            textFormat: Text.PlainText
            text: control.label
            color: Theme.colors.onInverseSurface
            font.pixelSize: 12
        }
    }
}
