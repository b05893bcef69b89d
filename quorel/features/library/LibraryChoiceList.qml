import QtQuick
import QtQuick.Controls
import Quorel.App

// A popup list of choices (menus, the group picker, the move dialog's options). `entries` holds
// {value, label, enabled}; choosing one closes the list and emits chosen(value).
Popup {
    id: list
    property var entries: []
    property string title
    property string selectedValue
    property real rowHeight: 48
    signal chosen(string value)

    modal: true
    padding: 0
    parent: Overlay.overlay
    width: 260
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 12
        color: Theme.colors.surfaceContainerHigh
    }
    contentItem: Column {
        topPadding: 8
        bottomPadding: 8
        StyledText {
            visible: list.title.length > 0
            x: 16
            width: parent.width - 32
            bottomPadding: 8
            textStyle: "titleMedium"
            text: list.title
        }
        Repeater {
            model: list.entries
            delegate: Rectangle {
                id: entry
                required property var modelData
                readonly property bool usable: modelData.enabled !== false
                objectName: "choice-" + modelData.value
                width: list.width
                height: list.rowHeight
                color: modelData.value === list.selectedValue ? Theme.colors.secondaryContainer
                       : area.containsMouse ? Theme.colors.surfaceContainerHighest : "transparent"
                Accessible.role: Accessible.MenuItem
                Accessible.name: modelData.label
                Text {
                    x: 16
                    width: parent.width - 32
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: entry.modelData.label
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    color: entry.usable ? Theme.colors.onSurface
                                        : Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                                  Theme.colors.onSurface.b, 0.38)
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: entry.usable
                    onClicked: {
                        const value = entry.modelData.value
                        list.close()
                        list.chosen(value)
                    }
                }
            }
        }
    }
}
