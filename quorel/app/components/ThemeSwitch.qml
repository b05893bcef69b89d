import QtQuick
import QtQuick.Controls
import Quorel.App

// A switch in the theme's colours, drawn here: the style's own thumb is drawn with a shadow that
// the software renderer leaves out. On: the primary track with an on-primary thumb at the end;
// off: an outlined track with a smaller thumb in the outline colour. Its label is the text beside
// it (the style's label item is not plain text).
Switch {
    id: control
    implicitWidth: 52
    implicitHeight: 32
    padding: 0
    contentItem: Item {}
    indicator: Rectangle {
        objectName: "switchTrack"
        x: (control.width - width) / 2
        y: (control.height - height) / 2
        width: 52
        height: 32
        radius: 16
        color: control.checked ? Theme.colors.primary : Theme.colors.surfaceContainerHighest
        border.width: control.checked ? 0 : 2
        border.color: Theme.colors.outline
        opacity: control.enabled ? 1 : 0.38
        Rectangle {
            objectName: "switchThumb"
            readonly property real size: control.checked || control.pressed ? 24 : 16
            x: control.checked ? parent.width - 4 - size : (parent.height - size) / 2
            anchors.verticalCenter: parent.verticalCenter
            width: size
            height: size
            radius: size / 2
            color: control.checked ? Theme.colors.onPrimary : Theme.colors.outline
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
}
