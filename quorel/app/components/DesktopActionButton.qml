import QtQuick
import QtQuick.Controls
import Quorel.App

// A filled button with an icon before its label. `run` is the function it calls when pressed;
// without one the button is disabled. Filled: primary colours. Otherwise a 7 % tint of the base colour (the
// error colour when destructive, else the primary colour) with the label in that colour.
Button {
    id: button
    property string label
    property string iconName
    property var run: null
    property bool filled: false
    property bool destructive: false

    // Overridden by the mobile form.
    property real iconSize: 18
    property real minimumHeight: 42
    property real cornerRadius: 12
    property int labelPixelSize: Theme.text.labelLarge.pixelSize
    property bool centred: false

    readonly property color baseColor: destructive ? Theme.colors.error : Theme.colors.primary
    readonly property color foreground: !enabled ? Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                                            Theme.colors.onSurface.b, 0.38)
                                      : filled ? Theme.colors.onPrimary : baseColor

    enabled: typeof run === "function"
    onClicked: if (typeof run === "function") run()

    text: label
    font.capitalization: Font.MixedCase
    font.pixelSize: labelPixelSize
    font.weight: 600
    implicitHeight: Math.max(minimumHeight, contentItem.implicitHeight + topPadding + bottomPadding)
    leftPadding: iconName.length > 0 ? 16 : 24
    rightPadding: 24
    topPadding: 8
    bottomPadding: 8
    // The style insets its backgrounds by 6; ours fills the whole minimum height.
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    Accessible.name: label

    background: Rectangle {
        objectName: "actionButtonBackground"
        radius: button.cornerRadius
        color: !button.enabled ? Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g,
                                         Theme.colors.onSurface.b, 0.12)
             : button.filled ? Theme.colors.primary
             : button.destructive ? Theme.colors.errorTint : Theme.colors.primaryTint
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.foreground
            opacity: button.down ? 0.12 : button.hovered ? 0.08 : 0
        }
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            x: button.centred ? (parent.width - width) / 2 : 0
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: button.iconSize
                color: button.foreground
                visible: button.iconName.length > 0
            }
            Text {
                objectName: "actionButtonLabel"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: button.label
                font: button.font
                color: button.foreground
                elide: Text.ElideRight
            }
        }
    }
}
