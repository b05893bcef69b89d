import QtQuick
import QtQuick.Controls
import Quorel.App

// A small menu of [{value, label, enabled}] with the current value marked. Every choice is
// reported (the same one again included). Opened from an anchor (openFrom) it stays inside the
// window: below the anchor, or above it where there is no room below; a longer list scrolls.
Popup {
    id: menu
    property var options: []
    property string current
    property bool markCurrent: true
    property real maxHeight: parent ? parent.height - 32 : 0
    // Counted and measured from the options, not from the column: a closed popup's column is not
    // laid out, so its size is not known yet when the menu is placed before it opens.
    readonly property real optionHeight: 44
    readonly property real listHeight: options.length * optionHeight + topPadding + bottomPadding
    readonly property real listWidth: {
        let widest = 0
        for (let i = 0; i < options.length; ++i)
            widest = Math.max(widest, metrics.advanceWidth(options[i].label))
        return Math.ceil(Math.max(200, widest + 56))
    }
    signal chosen(string value)

    FontMetrics {
        id: metrics
        font.pixelSize: 14
    }

    // Lined up with the anchor's right edge (`alignRight`) or its left edge.
    function openFrom(anchor, alignRight) {
        const box = anchor.mapToItem(null, 0, 0, anchor.width, anchor.height)
        const placed = Ui.popupPlacement(box, Qt.size(listWidth, listHeight),
                                         Qt.size(parent.width, parent.height), alignRight)
        x = placed.x
        y = placed.y
        maxHeight = placed.height
        open()
    }

    parent: Overlay.overlay
    width: listWidth
    height: Math.min(listHeight, maxHeight)
    padding: 0
    topPadding: 6
    bottomPadding: 6
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 8
        color: Theme.colors.surfaceContainerLowest
        border.width: 1
        border.color: Theme.colors.outlineVariant
    }
    contentItem: Flickable {
        objectName: "menuScroll"
        implicitWidth: menu.listWidth
        implicitHeight: menu.listHeight - menu.topPadding - menu.bottomPadding
        contentWidth: width
        contentHeight: implicitHeight
        clip: true
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemeScrollBar {}
        Column {
            id: optionColumn
            Repeater {
                model: menu.options
                delegate: AbstractButton {
                    id: option
                    required property var modelData
                    required property int index
                    objectName: "menuOption-" + modelData.value
                    width: menu.listWidth
                    height: menu.optionHeight
                    hoverEnabled: true
                    enabled: modelData.enabled === undefined || modelData.enabled
                    background: Rectangle {
                        color: Theme.colors.onSurface
                        opacity: option.down ? 0.12 : option.hovered ? 0.08 : 0
                    }
                    contentItem: Item {
                        Icon {
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            name: "check"
                            size: 18
                            color: Theme.colors.primary
                            visible: menu.markCurrent && option.modelData.value === menu.current
                        }
                        Text {
                            id: optionText
                            x: 40
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: option.modelData.label
                            color: option.enabled ? Theme.colors.onSurface
                                                  : Qt.rgba(Theme.colors.onSurface.r,
                                                            Theme.colors.onSurface.g,
                                                            Theme.colors.onSurface.b, 0.38)
                            font.pixelSize: 14
                        }
                    }
                    onClicked: {
                        menu.close()
                        menu.chosen(modelData.value)
                    }
                }
            }
        }
    }
}
