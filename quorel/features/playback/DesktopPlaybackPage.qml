import QtQuick
import QtQuick.Layouts
import Quorel.App

// The desktop form: heading, then the player and the playlist beside the members and the
// diagnostics (stacked when narrow); the empty state alone without a track.
ColumnLayout {
    id: desktop
    objectName: "desktopPlayback"
    property var presenter
    readonly property var texts: presenter.texts
    spacing: 24

    PageHeading {
        Layout.fillWidth: true
        title: desktop.texts.pageTitle
    }
    PlaybackEmptyState {
        Layout.fillWidth: true
        visible: !desktop.presenter.hasTrack
        presenter: desktop.presenter
    }
    DesktopColumns {
        Layout.fillWidth: true
        visible: desktop.presenter.hasTrack
        primary: Component {
            ColumnLayout {
                spacing: 26
                PlaybackPlayerCard { Layout.fillWidth: true; presenter: desktop.presenter }
                PlaybackPlaylist { Layout.fillWidth: true; presenter: desktop.presenter }
            }
        }
        secondary: Component {
            PlaybackDetails { presenter: desktop.presenter }
        }
    }
}
