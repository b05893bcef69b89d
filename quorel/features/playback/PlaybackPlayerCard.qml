import QtQuick
import QtQuick.Layouts
import Quorel.App

// The current track: tile, title and status line, progress with both times, the master's
// control row or a member's leave button, and the focus line.
DesktopSection {
    id: card
    objectName: "playerCard"
    property var presenter
    property bool mobile: false
    readonly property var texts: presenter.texts
    padding: 20

    RowLayout {
        Layout.fillWidth: true
        spacing: 14
        Rectangle {
            implicitWidth: 52
            implicitHeight: 52
            radius: 14
            color: Theme.colors.primaryContainer
            Icon {
                anchors.centerIn: parent
                name: "graphic_eq"
                size: 28
                color: Theme.colors.onPrimaryContainer
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                objectName: "trackTitle"
                Layout.fillWidth: true
                text: card.presenter.trackTitle
                textStyle: "titleLarge"
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            StyledText {
                objectName: "trackStatus"
                Layout.fillWidth: true
                text: card.presenter.statusLine
                font.pixelSize: 13
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
    // The bar: a value, or a sweep while the devices prepare.
    Rectangle {
        objectName: "progressTrack"
        Layout.fillWidth: true
        Layout.topMargin: 18
        implicitHeight: 4
        radius: 2
        color: Theme.colors.surfaceContainerHighest
        clip: true
        Rectangle {
            objectName: "progressFill"
            height: parent.height
            radius: 2
            color: Theme.colors.primary
            width: card.presenter.progressIndeterminate ? parent.width * 0.3 : parent.width * card.presenter.progress
            x: card.presenter.progressIndeterminate ? sweep.position * parent.width * 1.3 - width : 0
            NumberAnimation on x { running: false }
        }
        QtObject {
            id: sweep
            property real position: 0
        }
        NumberAnimation {
            target: sweep
            property: "position"
            from: 0
            to: 1
            duration: 1400
            loops: Animation.Infinite
            running: card.presenter.progressIndeterminate && card.visible
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        StyledText {
            objectName: "positionText"
            text: card.presenter.positionText
            textStyle: "bodySmall"
            color: Theme.colors.onSurfaceVariant
        }
        Item { Layout.fillWidth: true }
        StyledText {
            objectName: "durationText"
            text: card.presenter.durationText
            textStyle: "bodySmall"
            color: Theme.colors.onSurfaceVariant
        }
    }
    // The control row of a master.
    Flow {
        id: row
        objectName: "controlRow"
        Layout.fillWidth: true
        Layout.topMargin: 16
        visible: card.presenter.isMaster
        spacing: 8
        readonly property real controlWidth: card.presenter.controlWidth(width, card.mobile)
        Repeater {
            model: card.presenter.controls
            delegate: PlaybackControl {
                required property var modelData
                objectName: modelData.key
                width: row.controlWidth
                label: modelData.label
                iconName: modelData.icon
                emphasised: modelData.emphasised
                run: modelData.enabled ? function() { card.presenter.runControl(modelData.key) } : null
            }
        }
    }
    Loader {
        Layout.fillWidth: true
        Layout.topMargin: 16
        active: !card.presenter.isMaster
        visible: active
        sourceComponent: card.mobile ? mobileLeave : desktopLeave
    }
    Component {
        id: desktopLeave
        DesktopActionButton {
            objectName: "leaveButton"
            destructive: true
            centred: true
            label: card.texts.leave
            iconName: "logout"
            run: function() { card.presenter.leave() }
        }
    }
    Component {
        id: mobileLeave
        MobileActionButton {
            objectName: "leaveButton"
            destructive: true
            label: card.texts.leave
            iconName: "logout"
            run: function() { card.presenter.leave() }
        }
    }
    StyledText {
        objectName: "focusLine"
        Layout.fillWidth: true
        Layout.topMargin: 14
        visible: card.presenter.showFocusLine
        text: card.presenter.focusLine
        font.pixelSize: 13
        color: Theme.colors.onSurfaceVariant
    }
    Loader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        active: card.presenter.showFocusLine
        visible: active
        sourceComponent: DesktopActionButton {
            objectName: "restoreSoundButton"
            centred: true
            label: card.texts.restoreSound
            iconName: "volume_up"
            run: function() { card.presenter.restoreSound() }
        }
    }
}
