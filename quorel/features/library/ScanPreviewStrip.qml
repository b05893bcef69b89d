import QtQuick
import QtQuick.Controls
import Quorel.App

// The scan page's player bar: the previewed entry's name and state or position, play, pause or
// replay, close and, in the full layout, a seek slider or why the file cannot be previewed with
// an offer to open it elsewhere. Nothing while the scan preview does not own the player.
Item {
    id: strip
    property var controller
    property bool previewEnabled: true
    property bool compact: false
    property bool openAvailable: false
    signal openRequested()
    property alias presenter: stripState

    implicitHeight: stripState.shown ? box.implicitHeight : 0
    visible: stripState.shown

    ScanPreviewStripState {
        id: stripState
        controller: strip.controller
        enabled: strip.previewEnabled
        compact: strip.compact
        openAvailable: strip.openAvailable
    }

    Rectangle {
        id: box
        objectName: "scan-preview-strip"
        width: parent.width
        implicitHeight: content.implicitHeight + 16
        radius: 12
        color: Theme.colors.surfaceContainerLow
        border.width: 1
        border.color: Theme.colors.outlineVariant

        Column {
            id: content
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 4
            Item {
                width: parent.width
                height: 44
                ScanIconButton {
                    id: toggle
                    objectName: "scan-preview-toggle"
                    anchors.verticalCenter: parent.verticalCenter
                    busy: stripState.loading
                    iconName: stripState.playing ? "pause" : "play_arrow"
                    iconColor: Theme.colors.primary
                    tooltip: stripState.toggleTooltip
                    enabled: stripState.toggleEnabled
                    onClicked: stripState.toggle()
                }
                Column {
                    anchors.left: toggle.right
                    anchors.leftMargin: 8
                    anchors.right: closeButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "scan-preview-name"
                        width: parent.width
                        textFormat: Text.PlainText
                        text: stripState.name
                        elide: Text.ElideRight
                        color: Theme.colors.onSurface
                        font.pixelSize: 14
                        font.weight: 600
                    }
                    Text {
                        objectName: "scan-preview-status"
                        width: parent.width
                        textFormat: Text.PlainText
                        text: stripState.statusText
                        color: Theme.colors.onSurfaceVariant
                        font.pixelSize: 12
                    }
                }
                ScanIconButton {
                    id: closeButton
                    objectName: "scan-preview-close"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "close"
                    tooltip: "关闭试听"
                    onClicked: stripState.closePreview()
                }
            }
            ThemeSlider {
                id: seek
                objectName: "scan-preview-seek"
                visible: stripState.showSlider
                width: parent.width
                height: visible ? implicitHeight : 0
                from: 0
                to: stripState.sliderTo
                // Asked again when the range changes: a slider keeps a value clamped to the range
                // it had, and the duration and the position often change together.
                value: (to, stripState.sliderValue)
                enabled: stripState.sliderEnabled
                Accessible.description: stripState.sliderSpokenValue
                onMoved: stripState.drag(value)
                onPressedChanged: if (!pressed) stripState.release(value)
            }
            Text {
                objectName: "scan-preview-error"
                visible: stripState.showErrorBlock
                width: parent.width
                textFormat: Text.PlainText
                text: stripState.errorBlockText
                maximumLineCount: 3
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.colors.error
                font.pixelSize: 13
            }
            Item {
                visible: stripState.showOpenButton
                width: parent.width
                height: visible ? openButton.implicitHeight : 0
                ScanTextButton {
                    id: openButton
                    objectName: "scan-preview-open"
                    anchors.right: parent.right
                    label: "用其他播放器打开"
                    onClicked: strip.openRequested()
                }
            }
        }
    }
}
