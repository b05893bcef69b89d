import QtQuick
import Quorel.App

// The group filter's picker: the shown group's name with a folder icon; opens the page's list.
Rectangle {
    id: picker
    objectName: "groupPickerField"
    property var presenter
    property var pageDialogs
    property bool bordered: true
    readonly property int shownRow: {
        presenter.groups.count
        return presenter.groups.rowOf(presenter.pickerValue)
    }

    implicitHeight: 48
    radius: 12
    color: bordered ? Theme.colors.surfaceContainerLow : "transparent"
    Accessible.role: Accessible.ComboBox
    Accessible.name: presenter.texts.groupHint

    Icon {
        id: leading
        x: picker.bordered ? 14 : 0
        anchors.verticalCenter: parent.verticalCenter
        visible: picker.bordered
        name: "folder"
        size: 20
        color: Theme.colors.onSurfaceVariant
    }
    Text {
        objectName: "groupPickerText"
        anchors.left: leading.visible ? leading.right : parent.left
        anchors.leftMargin: leading.visible ? 12 : 0
        anchors.right: chevron.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: picker.shownRow >= 0 ? picker.presenter.groups.nameAt(picker.shownRow) : ""
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 14
        color: Theme.colors.onSurface
    }
    Icon {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        name: "expand_more"
        size: 20
        color: Theme.colors.onSurfaceVariant
    }
    MouseArea {
        anchors.fill: parent
        onClicked: picker.pageDialogs.openGroupPicker(picker)
    }
}
