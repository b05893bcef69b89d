import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.App

// The output dialog of one member: channel chips, volume, mute. It shows while the presenter
// has it open; the values are the dialog's own until "应用".
Popup {
    id: dialog
    objectName: "outputDialog"
    property var presenter
    readonly property var texts: presenter.texts
    parent: Overlay.overlay
    modal: true
    Overlay.modal: ThemeScrim {}
    anchors.centerIn: parent
    width: Math.min(360, (parent ? parent.width : 360) - 32)
    padding: 24
    visible: presenter.outputOpen
    closePolicy: Popup.CloseOnEscape
    onClosed: presenter.cancelOutput()
    background: Rectangle { radius: 24; color: Theme.colors.surfaceContainerHigh }

    // A plain column: a layout here makes the popup's size and position chase each other.
    contentItem: Column {
        spacing: 12
        StyledText {
            objectName: "outputDialogTitle"
            width: parent.width
            text: dialog.presenter.outputTitle
            textStyle: "headlineSmall"
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        StyledText {
            text: dialog.texts.channelLabel
            textStyle: "labelLarge"
        }
        RowLayout {
            spacing: 8
            Repeater {
                model: dialog.presenter.channels
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    readonly property bool selected: dialog.presenter.outputChannel === modelData.value
                    objectName: "channelChip-" + modelData.value
                    implicitWidth: chipLabel.implicitWidth + 28
                    implicitHeight: 34
                    radius: 8
                    color: selected ? Theme.colors.secondaryContainer : "transparent"
                    border.width: selected ? 0 : 1
                    border.color: Theme.colors.outline
                    StyledText {
                        id: chipLabel
                        anchors.centerIn: parent
                        text: chip.modelData.label
                        textStyle: "labelLarge"
                        color: chip.selected ? Theme.colors.onSecondaryContainer : Theme.colors.onSurface
                    }
                    TapHandler { onTapped: dialog.presenter.outputChannel = chip.modelData.value }
                }
            }
        }
        StyledText {
            objectName: "outputVolumeText"
            text: dialog.presenter.outputVolumeText
        }
        ThemeSlider {
            objectName: "outputVolumeSlider"
            width: parent.width
            from: 0
            to: 1
            value: dialog.presenter.outputVolume
            onMoved: dialog.presenter.outputVolume = value
        }
        RowLayout {
            width: parent.width
            StyledText {
                Layout.fillWidth: true
                text: dialog.texts.muteLabel
            }
            ThemeSwitch {
                objectName: "outputMuteSwitch"
                checked: dialog.presenter.outputMuted
                onToggled: dialog.presenter.outputMuted = checked
                Accessible.name: dialog.texts.muteLabel
            }
        }
        RowLayout {
            width: parent.width
            spacing: 8
            Item { Layout.fillWidth: true }
            SessionTextButton {
                objectName: "outputCancelButton"
                label: dialog.texts.cancel
                run: function() { Qt.callLater(dialog.presenter.cancelOutput) }
            }
            SessionTextButton {
                objectName: "outputApplyButton"
                label: dialog.texts.apply
                run: function() { Qt.callLater(dialog.presenter.applyOutput) }
            }
        }
    }
}
