import QtQuick
import QtQuick.Layouts
import Quorel.App

// The mobile navigation bar: the four pages, a hairline above.
Rectangle {
    id: bar
    objectName: "mobileNavigationBar"
    property var presenter
    color: Theme.colors.surfaceContainerLow

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 0.5
        color: Theme.colors.outlineVariant
    }
    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 0.5
        spacing: 0
        Repeater {
            model: 4
            Item {
                id: destination
                objectName: "navDestination" + index
                readonly property bool selected: bar.presenter && bar.presenter.pageIndex === index
                readonly property var page: bar.presenter ? bar.presenter.pages[index] : ({})
                Layout.fillWidth: true
                Layout.fillHeight: true
                Column {
                    anchors.centerIn: parent
                    spacing: 4
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 56
                        height: 28
                        radius: 14
                        color: destination.selected ? Theme.colors.primaryContainer : "transparent"
                        Icon {
                            anchors.centerIn: parent
                            name: destination.page.icon || ""
                            size: 20
                            color: destination.selected ? Theme.colors.onPrimaryContainer
                                                        : Theme.colors.onSurfaceVariant
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: destination.page.label || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: destination.selected ? Font.DemiBold : Font.Normal
                        color: destination.selected ? Theme.colors.onSurface
                                                    : Theme.colors.onSurfaceVariant
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: bar.presenter.selectPage(index)
                }
            }
        }
    }
}
