import QtQuick
import QtQuick.Controls
import Quorel.App

// A popup list of choices (menus, the group picker, the move dialog's options). `entries` holds
// {value, label, enabled, current}; the current choice (an entry's `current`, or the entry whose
// value is `selectedValue`) is highlighted. Choosing one closes the list and emits chosen(value).
// It always stays inside the window: opened from an anchor (openFrom) it stands below it, or
// above it where there is no room below, and a list longer than the room scrolls.
Popup {
    id: list
    property var entries: []
    property string title
    property string selectedValue
    property real rowHeight: 48
    property real maxHeight: parent ? parent.height - 32 : 0
    // Counted, not measured: a closed popup's column is not laid out, so its size is not known
    // yet when the list is placed before it opens.
    readonly property real listHeight: 16 + (title.length > 0 ? titleText.implicitHeight + 8 : 0)
                                       + entries.length * rowHeight
    signal chosen(string value)

    // Opens next to `anchor`, lined up with its right edge (menus) or its left edge (pickers).
    function openFrom(anchor, alignRight) {
        const box = anchor.mapToItem(null, 0, 0, anchor.width, anchor.height)
        const placed = Ui.popupPlacement(box, Qt.size(width, listHeight),
                                         Qt.size(parent.width, parent.height), alignRight)
        x = placed.x
        y = placed.y
        maxHeight = placed.height
        open()
    }

    modal: true
    Overlay.modal: ThemeScrim {}
    // Escape closes it.
    focus: true
    padding: 0
    parent: Overlay.overlay
    width: 260
    height: Math.min(listHeight, maxHeight)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 12
        color: Theme.colors.surfaceContainerHigh
    }
    contentItem: Flickable {
        objectName: "choiceScroll"
        implicitHeight: list.listHeight
        contentHeight: list.listHeight
        clip: true
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemeScrollBar {}

        Column {
            id: choiceColumn
            width: list.width
            topPadding: 8
            bottomPadding: 8
            StyledText {
                id: titleText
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
                    readonly property bool current: modelData.current === true
                                                    || (list.selectedValue.length > 0
                                                        && modelData.value === list.selectedValue)
                    objectName: "choice-" + modelData.value
                    width: list.width
                    height: list.rowHeight
                    color: entry.current ? Theme.colors.secondaryContainer
                           : area.containsMouse ? Theme.colors.surfaceContainerHighest : "transparent"
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: entry.current
                    Text {
                        x: 16
                        width: parent.width - 32 - (check.visible ? 28 : 0)
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: entry.modelData.label
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        font.weight: entry.current ? Font.DemiBold : Font.Normal
                        color: !entry.usable ? Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                                       Theme.colors.onSurface.b, 0.38)
                               : entry.current ? Theme.colors.onSecondaryContainer
                               : Theme.colors.onSurface
                    }
                    Icon {
                        id: check
                        objectName: "choiceCurrent"
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        visible: entry.current
                        name: "check"
                        size: 20
                        color: Theme.colors.onSecondaryContainer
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
}
