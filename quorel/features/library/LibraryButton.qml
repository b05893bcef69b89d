import QtQuick
import Quorel.App

// The page's own buttons: outlined (the rows' actions), text (toggles and links) or filled. The
// label is plain text; a spinner can stand in for the icon.
Rectangle {
    id: button
    property string label
    property string iconName
    property bool spinner: false
    property string kind: "outlined"   // outlined, text, filled
    property bool enabled: true
    property real minimumHeight: 40
    property int labelPixelSize: 13
    property int labelWeight: Font.Medium
    property color baseColor: kind === "filled" ? Theme.colors.primary : "transparent"
    signal clicked()

    readonly property color foreground: !enabled
        ? Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, 0.38)
        : kind === "filled" ? Theme.colors.onPrimary : Theme.colors.primary

    implicitHeight: Math.max(minimumHeight, content.implicitHeight + 12)
    implicitWidth: content.implicitWidth + (kind === "text" ? 24 : 32)
    radius: height / 2
    color: kind === "filled"
           ? (enabled ? Theme.colors.primary
                      : Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, 0.12))
           : kind === "outlined" ? Theme.colors.surfaceContainerLow : "transparent"
    border.width: kind === "outlined" ? 1 : 0
    border.color: enabled ? Theme.colors.outline : Theme.colors.outlineVariant
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) clicked()

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        Spinner {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.spinner
            running: button.spinner
            size: 16
            color: button.foreground
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.spinner && button.iconName.length > 0
            name: button.iconName
            size: 18
            color: button.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: button.label
            font.pixelSize: button.labelPixelSize
            font.weight: button.labelWeight
            color: button.foreground
            elide: Text.ElideRight
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
