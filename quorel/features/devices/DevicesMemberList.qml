import QtQuick
import QtQuick.Layouts
import Quorel.App

// The member list: the group's members in a group, this device alone outside one. A page may
// hold a list in a section it hides; a hidden list makes no rows (and so no member menus).
ColumnLayout {
    id: list
    property var presenter
    readonly property var surface: presenter.surface
    spacing: 0

    Repeater {
        model: list.visible && list.presenter.inGroup && list.surface ? list.surface.members : null
        delegate: DevicesMemberRow {
            required property int index
            required memberId
            required name
            required platform
            required muted
            Layout.fillWidth: true
            presenter: list.presenter
            first: index === 0
        }
    }
    DevicesMemberRow {
        Layout.fillWidth: true
        visible: !list.presenter.inGroup
        presenter: list.presenter
        first: true
        memberId: list.surface ? list.surface.device.id : ""
        name: list.surface ? list.surface.device.name : ""
        platform: list.surface ? list.surface.device.platform : ""
        muted: list.surface ? list.surface.device.muted : false
    }
}
