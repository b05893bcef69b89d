import QtQuick
import QtQuick.Controls
import Quorel.App

// A tick box drawn by us; it reports each press as `toggled(checked)`.
AbstractButton {
    id: box
    property bool ticked: false
    signal toggled(bool ticked)

    implicitWidth: 40
    implicitHeight: 40
    onClicked: toggled(!ticked)
    contentItem: Item {
        Rectangle {
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 2
            color: box.ticked ? (box.enabled ? Theme.colors.primary : Theme.colors.onSurfaceVariant)
                              : "transparent"
            border.width: box.ticked ? 0 : 2
            border.color: box.enabled ? Theme.colors.onSurfaceVariant
                                      : Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                                Theme.colors.onSurface.b, 0.38)
            opacity: box.enabled ? 1 : 0.6
            Icon {
                anchors.centerIn: parent
                visible: box.ticked
                name: "check"
                size: 16
                color: Theme.colors.onPrimary
            }
        }
    }
}
