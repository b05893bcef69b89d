import QtQuick
import QtQuick.Layouts
import Quorel.App

// The mobile form, one column: heading, player, playlist, members and diagnostics; the empty
// state alone without a track.
ColumnLayout {
    id: mobile
    objectName: "mobilePlayback"
    property var presenter
    readonly property var texts: presenter.texts
    spacing: 0

    PageHeading {
        Layout.fillWidth: true
        Layout.bottomMargin: 16
        title: mobile.texts.pageTitle
    }
    PlaybackEmptyState {
        Layout.fillWidth: true
        visible: !mobile.presenter.hasTrack
        presenter: mobile.presenter
        mobile: true
    }
    ColumnLayout {
        Layout.fillWidth: true
        visible: mobile.presenter.hasTrack
        spacing: 0
        PlaybackPlayerCard { Layout.fillWidth: true; presenter: mobile.presenter; mobile: true; radius: 20 }
        PlaybackPlaylist { Layout.fillWidth: true; Layout.topMargin: 26; presenter: mobile.presenter }
        PlaybackDetails {
            Layout.fillWidth: true
            Layout.topMargin: 20
            presenter: mobile.presenter
            mobile: true
        }
    }
}
