import QtQuick
import Quorel.App

// One entry of the side bar; the shown page's entry is tinted in the primary colour.
Rectangle {
    id: item
    property var presenter
    property int index
    readonly property bool selected: presenter && presenter.pageIndex === index
    readonly property var page: presenter ? presenter.pages[index] : ({})
    objectName: "navItem" + index

    implicitHeight: 44
    radius: 12
    color: selected ? Qt.rgba(Theme.colors.primary.r, Theme.colors.primary.g,
                              Theme.colors.primary.b, 0.08) : "transparent"

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: item.page.icon || ""
            size: 19
            color: item.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: item.page.label || ""
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: item.selected ? Font.DemiBold : Font.Normal
            color: item.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: item.presenter.selectPage(item.index)
    }
}
