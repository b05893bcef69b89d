import QtQuick
import Quorel.App

// The compact checkbox of batch management.
Item {
    id: check
    property bool checked: false
    signal toggled(bool checked)

    implicitWidth: 36
    implicitHeight: 36
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: toggled(!checked)

    Icon {
        anchors.centerIn: parent
        name: check.checked ? "check_box" : "check_box_outline_blank"
        size: 24
        color: check.checked ? Theme.colors.primary : Theme.colors.onSurfaceVariant
    }
    MouseArea {
        anchors.fill: parent
        onClicked: check.toggled(!check.checked)
    }
}
