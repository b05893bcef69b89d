import QtQuick
import QtQuick.Layouts
import Quorel.App

// The mobile navigation bar: the four pages on the lowest surface-container colour, a hairline
// above; icon and label sizes from the theme, the selected page's in the primary colour.
Rectangle {
    id: bar
    objectName: "mobileNavigationBar"
    property var presenter
    color: Theme.colors.surfaceContainerLowest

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
                Accessible.role: Accessible.PageTab
                Accessible.name: destination.page.label || ""
                Accessible.selected: destination.selected
                // No selection indicator: the selected destination is told by its colour alone.
                Column {
                    anchors.centerIn: parent
                    spacing: 4
                    Icon {
                        objectName: "navIcon"
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: destination.page.icon || ""
                        size: Theme.metrics.navigationIconSize
                        color: destination.selected ? Theme.colors.primary
                                                    : Theme.colors.onSurfaceVariant
                    }
                    Text {
                        objectName: "navLabel"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: destination.page.label || ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.metrics.navigationLabelSize
                        font.weight: destination.selected ? Font.DemiBold : Font.Normal
                        color: destination.selected ? Theme.colors.primary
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
