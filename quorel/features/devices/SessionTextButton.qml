import QtQuick
import QtQuick.Controls
import Quorel.App

// A flat text button with a plain-text label. Disabled without `run`.
Button {
    id: button
    property string label
    property var run: null
    property color labelColor: Theme.colors.primary

    enabled: typeof run === "function"
    onClicked: if (typeof run === "function") run()
    flat: true
    text: label
    Accessible.name: label
    topInset: 0
    bottomInset: 0
    implicitHeight: 36
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.label
        font.pixelSize: 14
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: button.enabled ? button.labelColor
                              : Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                        Theme.colors.onSurface.b, 0.38)
    }
}
