import QtQuick
import QtQuick.Layouts
import Quorel.App

// The desktop side bar: brand, the first three pages, settings at the bottom, this device.
Rectangle {
    id: bar
    objectName: "desktop-sidebar"
    property var presenter
    color: Theme.colors.surfaceContainerLowest

    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 0.5
        color: Theme.colors.outlineVariant
    }

    Flickable {
        anchors.fill: parent
        anchors.rightMargin: 0.5
        contentHeight: Math.max(height, content.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            width: parent.width
            height: Math.max(implicitHeight, bar.height)
            spacing: 4

            RowLayout {
                Layout.margins: 16
                Layout.bottomMargin: 20
                spacing: 12
                Rectangle {
                    objectName: "sidebarBrandTile"
                    width: 36
                    height: 36
                    radius: 12
                    color: Theme.colors.primary
                    Icon {
                        anchors.centerIn: parent
                        name: "graphic_eq"
                        size: 22
                        color: Theme.colors.onPrimary
                    }
                }
                StyledText {
                    text: "奎若"
                    textStyle: "titleLarge"
                }
            }

            Repeater {
                model: 3
                ShellNavItem {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    presenter: bar.presenter
                    index: modelData
                }
            }

            Item {
                Layout.fillHeight: true
            }

            ShellNavItem {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                presenter: bar.presenter
                index: 3
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 8
                height: 1
                color: Theme.colors.outlineVariant
            }

            RowLayout {
                objectName: "sidebarDevice"
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 10
                Icon {
                    name: "computer"
                    size: 17
                    color: Theme.colors.onSurfaceVariant
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "sidebarDeviceName"
                        Layout.fillWidth: true
                        text: bar.presenter ? bar.presenter.deviceName : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        color: Theme.colors.onSurface
                    }
                    Text {
                        objectName: "sidebarDeviceRole"
                        Layout.fillWidth: true
                        text: bar.presenter ? bar.presenter.roleText : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Theme.colors.onSurfaceVariant
                    }
                }
            }
        }
    }
}
