import QtQuick
import QtQuick.Layouts
import Quorel.App

// Nearby groups: an optional header with the refresh button, one row per group and, outside a
// group, the manual join button.
ColumnLayout {
    id: list
    property var presenter
    property bool showHeading: true
    property string heading: presenter.texts.nearbyTitle
    property bool rowIcons: false
    property bool fullWidthButtons: false
    signal joinByAddress()
    readonly property var texts: presenter.texts
    readonly property var surface: presenter.surface
    readonly property int revision: presenter.revision
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        StyledText {
            objectName: "nearbyHeading"
            Layout.fillWidth: true
            visible: list.showHeading
            text: list.heading
            textStyle: "titleMedium"
        }
        Item { Layout.fillWidth: !list.showHeading; visible: !list.showHeading }
        SessionIconButton {
            objectName: "refreshNearbyButton"
            iconName: "refresh"
            tooltip: list.texts.refreshTooltip
            run: function() { list.presenter.refreshNearby() }
        }
    }
    StyledText {
        objectName: "noNearby"
        Layout.fillWidth: true
        visible: !list.surface || list.surface.discoveredGroups.count === 0
        text: list.texts.noNearby
        color: Theme.colors.onSurfaceVariant
    }
    Repeater {
        model: list.surface ? list.surface.discoveredGroups : null
        delegate: ColumnLayout {
            id: room
            required property int index
            required property string key
            required property string name
            required property int members
            required property bool locked
            objectName: "nearbyRow-" + index
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.colors.outlineVariant
                visible: room.index > 0 && !list.rowIcons
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 12
                Icon {
                    visible: list.rowIcons
                    name: "sensors"
                    size: 22
                    color: Theme.colors.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    StyledText {
                        objectName: "roomName"
                        Layout.fillWidth: true
                        text: room.name
                        textStyle: "bodyLarge"
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    StyledText {
                        objectName: "roomDetail"
                        Layout.fillWidth: true
                        text: list.presenter.roomDetail(room.members, room.locked)
                        textStyle: "bodySmall"
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                SessionTextButton {
                    objectName: "joinRoomButton"
                    label: list.texts.join
                    run: list.revision, list.presenter.canJoinRoom(room.locked)
                         ? function() { list.presenter.joinRoom(room.key) } : null
                }
            }
        }
    }
    Loader {
        Layout.fillWidth: list.fullWidthButtons
        Layout.topMargin: 12
        active: !list.presenter.inGroup
        visible: active
        sourceComponent: list.fullWidthButtons ? mobileJoin : desktopJoin
    }
    Component {
        id: desktopJoin
        DesktopActionButton {
            objectName: "joinByAddressButton"
            label: list.texts.joinByAddress
            iconName: "link"
            run: list.revision, list.presenter.canJoinManually()
                 ? function() { list.joinByAddress() } : null
        }
    }
    Component {
        id: mobileJoin
        MobileActionButton {
            objectName: "joinByAddressButton"
            label: list.texts.joinByAddress
            iconName: "link"
            run: list.revision, list.presenter.canJoinManually()
                 ? function() { list.joinByAddress() } : null
        }
    }
}
