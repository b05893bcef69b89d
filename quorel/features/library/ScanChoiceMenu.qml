import QtQuick
import QtQuick.Controls
import Quorel.App

// A small menu of [{value, label, enabled}] with the current value marked. Every choice is
// reported (the same one again included).
Popup {
    id: menu
    property var options: []
    property string current
    property bool markCurrent: true
    signal chosen(string value)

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
    contentItem: Column {
        Repeater {
            model: menu.options
            delegate: AbstractButton {
                id: option
                required property var modelData
                required property int index
                objectName: "menuOption-" + modelData.value
                width: Math.max(200, optionText.implicitWidth + 56)
                height: 44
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
