import QtQuick
import QtQuick.Controls
import Quorel.App

// A round icon button with a tooltip; `busy` shows a small spinner instead of the icon.
AbstractButton {
    id: button
    property string iconName
    property string tooltip
    property color iconColor: Theme.colors.onSurfaceVariant
    property bool busy: false
    property real size: 40

    implicitWidth: size
    implicitHeight: size
    hoverEnabled: true
    Accessible.name: tooltip

    background: Rectangle {
        radius: width / 2
        color: Theme.colors.onSurface
        opacity: !button.enabled ? 0 : button.down ? 0.12 : button.hovered ? 0.08 : 0
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            visible: !button.busy
            name: button.iconName
            size: 22
            color: button.enabled ? button.iconColor
                                  : Qt.rgba(button.iconColor.r, button.iconColor.g,
                                            button.iconColor.b, 0.38)
        }
        Spinner {
            anchors.centerIn: parent
            visible: button.busy
            running: button.busy
            size: 18
        }
    }
    // Made only while hovered: a list shows many of these buttons.
    Loader {
        active: button.hovered && button.tooltip.length > 0
        sourceComponent: ScanToolTip {
            visible: true
            text: button.tooltip
        }
    }
}
