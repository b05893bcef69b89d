import QtQuick
import QtQuick.Controls
import Quorel.App

// A round icon button with a plain-text tool tip. Disabled without `run`.
Item {
    id: button
    property string iconName
    property string tooltip
    property var run: null
    property real size: 40
    property color iconColor: Theme.colors.primary
    readonly property bool active: typeof run === "function"

    implicitWidth: size
    implicitHeight: size
    enabled: active
    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: button.iconColor
        opacity: tap.pressed ? 0.16 : hover.hovered ? 0.08 : 0
    }
    Icon {
        anchors.centerIn: parent
        name: button.iconName
        size: button.size * 0.55
        color: button.enabled ? button.iconColor
                              : Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                        Theme.colors.onSurface.b, 0.38)
    }
    HoverHandler { id: hover }
    TapHandler {
        id: tap
        onTapped: if (button.active) button.run()
    }
    ToolTip {
        objectName: "iconButtonToolTip"
        background: Rectangle { radius: 6; color: Theme.colors.inverseSurface }
        visible: hover.hovered && button.tooltip.length > 0
        delay: 500
        contentItem: Text {
            textFormat: Text.PlainText
            text: button.tooltip
            color: Theme.colors.onInverseSurface
            font.pixelSize: 12
        }
    }
}
