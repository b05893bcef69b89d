import QtQuick
import Quorel.App

// A round icon button; `tip` is its accessible name and, on hover, its plain-text tooltip.
Item {
    id: button
    property string iconName
    property string tip
    property bool enabled: true
    property real size: 40
    property color color: Theme.colors.onSurfaceVariant
    signal clicked()

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.onPressAction: if (enabled) clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.colors.onSurface
        opacity: area.pressed ? 0.12 : area.containsMouse ? 0.08 : 0
    }
    Icon {
        anchors.centerIn: parent
        name: button.iconName
        size: 22
        color: button.enabled ? button.color
                              : Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, 0.38)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
    }
    ScanToolTip {
        text: button.tip
        visible: area.containsMouse && button.tip.length > 0
    }
}
