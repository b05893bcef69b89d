import QtQuick
import QtQuick.Layouts
import Quorel.App

// The playlist: header with the count, then a card with the mode control (master) or the
// mode line (member), the next-track note, one row per queue entry and the skipped count.
ColumnLayout {
    id: playlist
    property var presenter
    readonly property var texts: presenter.texts
    readonly property var surface: presenter.surface
    spacing: 0

    DesktopSectionHeader {
        Layout.fillWidth: true
        title: playlist.texts.playlistTitle
        spaceBelow: 12
        trailing: Component {
            StyledText {
                objectName: "queueCount"
                text: playlist.presenter.queueCount
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
    DesktopSection {
        objectName: "playlistCard"
        Layout.fillWidth: true
        padding: 16
        SegmentedControl {
            objectName: "modeSegments"
            Layout.fillWidth: true
            visible: playlist.presenter.isMaster
            minimumHeight: 44
            segments: playlist.presenter.modeSegments
            selected: playlist.presenter.playbackMode
            onChosen: (value) => playlist.presenter.chooseMode(value)
        }
        StyledText {
            objectName: "modeText"
            Layout.fillWidth: true
            visible: !playlist.presenter.isMaster
            text: playlist.presenter.modeText
            font.pixelSize: 13
            color: Theme.colors.onSurfaceVariant
        }
        StyledText {
            objectName: "pendingModeLine"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: text.length > 0
            text: playlist.presenter.pendingModeLine
            font.pixelSize: 12
            color: Theme.colors.primary
        }
        Repeater {
            model: playlist.surface ? playlist.surface.queue : null
            delegate: ColumnLayout {
                id: entry
                required property int index
                required property string title
                required property double durationMs
                required property bool current
                readonly property int revision: playlist.presenter.revision
                objectName: "queue-track-" + index
                Layout.fillWidth: true
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 38
                    implicitHeight: 1
                    color: Theme.colors.outlineVariant
                    visible: entry.index > 0
                }
                Rectangle {
                    objectName: "queueRowBackground"
                    Layout.fillWidth: true
                    implicitHeight: rowContent.implicitHeight + 16
                    radius: 10
                    color: entry.current ? Qt.rgba(Theme.colors.primary.r, Theme.colors.primary.g,
                                                   Theme.colors.primary.b, 0.055) : "transparent"
                    Behavior on color { ColorAnimation { duration: 200 } }
                    RowLayout {
                        id: rowContent
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Item {
                            implicitWidth: 30
                            implicitHeight: 20
                            Icon {
                                anchors.centerIn: parent
                                visible: entry.current
                                name: "graphic_eq"
                                size: 18
                                color: Theme.colors.primary
                            }
                            StyledText {
                                anchors.centerIn: parent
                                visible: !entry.current
                                text: String(entry.index + 1)
                                font.pixelSize: 13
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                        StyledText {
                            objectName: "queueTitle"
                            Layout.fillWidth: true
                            text: entry.title
                            font.pixelSize: 14
                            font.weight: entry.current ? 600 : 400
                            color: entry.current ? Theme.colors.primary : Theme.colors.onSurface
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        StyledText {
                            text: playlist.presenter.durationOf(entry.durationMs)
                            font.pixelSize: 12
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                    TapHandler {
                        enabled: entry.revision, playlist.presenter.queueRowTappable(entry.index)
                        onTapped: playlist.presenter.selectQueueRow(entry.index)
                    }
                }
            }
        }
        StyledText {
            objectName: "skippedLine"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: text.length > 0
            text: playlist.presenter.skippedLine
            font.pixelSize: 12
            color: Theme.colors.onSurfaceVariant
        }
    }
}
