import QtQuick
import QtQuick.Controls
import Quorel.App

// The preview bar under the row of the item being previewed: play/pause or replay, the position
// over the duration, a close button, the preview's error and a seek slider. The dragged position
// lives only while a drag lasts; the strip is made anew for each previewed item.
Rectangle {
    id: strip
    objectName: "previewStrip"
    property var presenter
    property string itemId
    // Set only while the user drags the slider.
    property var dragPositionMs: undefined

    readonly property string state_: presenter.previewState
    readonly property bool loading: state_ === "loading"
    readonly property real durationMs: {
        presenter.previewDurationMs
        return presenter.previewDurationFor(itemId)
    }
    readonly property real positionMs: {
        const raw = dragPositionMs !== undefined ? dragPositionMs : presenter.previewPositionMs
        return durationMs < 1 ? 0 : Math.max(0, Math.min(raw, durationMs))
    }

    color: Theme.colors.surfaceContainerLow
    radius: 12
    implicitHeight: column.implicitHeight + 16

    Column {
        id: column
        x: 12
        y: 8
        width: strip.width - 24
        spacing: 4

        Row {
            width: parent.width
            spacing: 8
            LibraryIconButton {
                objectName: "previewPlayPause"
                anchors.verticalCenter: parent.verticalCenter
                size: 36
                enabled: !strip.loading
                iconName: strip.state_ === "completed" || strip.state_ === "failed" ? "replay"
                        : strip.state_ !== "playing" ? "play_arrow" : "pause"
                tip: strip.state_ === "completed" || strip.state_ === "failed"
                     ? presenter.texts.previewReplay
                     : strip.state_ !== "playing" ? presenter.texts.previewResume : presenter.texts.previewPause
                onClicked: presenter.previewRestart(strip.itemId)
            }
            Text {
                objectName: "previewPosition"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 36 - 36 - 16
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
                text: strip.loading ? presenter.texts.previewLoading
                      : presenter.texts.previewPrefix + Ui.formatDuration(Math.round(strip.positionMs))
                        + " / " + Ui.formatDuration(strip.durationMs)
            }
            LibraryIconButton {
                objectName: "previewClose"
                anchors.verticalCenter: parent.verticalCenter
                size: 36
                iconName: "close"
                tip: presenter.texts.previewEnd
                onClicked: presenter.previewStop()
            }
        }
        StyledText {
            objectName: "previewError"
            width: parent.width
            visible: text.length > 0
            text: presenter.previewError
            font.pixelSize: 12
            color: Theme.colors.error
        }
        ThemeSlider {
            id: slider
            objectName: "previewSlider"
            width: parent.width
            visible: strip.state_ !== "failed"
            enabled: !strip.loading && strip.durationMs >= 1
            from: 0
            to: strip.durationMs >= 1 ? strip.durationMs : 1
            // Asked again when the range changes: a slider keeps a value clamped to the range it
            // had, and the duration and the position often change together.
            value: (to, strip.positionMs)
            live: true
            Accessible.name: Ui.formatDuration(Math.round(value))
            onMoved: strip.dragPositionMs = value
            onPressedChanged: {
                if (!pressed && strip.dragPositionMs !== undefined) {
                    const target = strip.dragPositionMs
                    strip.dragPositionMs = undefined
                    presenter.previewSeek(Math.round(target))
                }
            }
        }
    }
}
