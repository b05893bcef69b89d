import QtQuick
import Quorel.App

// Starts, pauses and resumes the preview of one item; follows the preview by itself.
LibraryButton {
    id: button
    property var presenter
    property string itemId
    property string status
    // Read again whenever the preview changes.
    readonly property var look: {
        presenter.previewKey
        presenter.previewState
        return presenter.previewButton(itemId, status)
    }
    objectName: "previewButton"
    label: look.label
    iconName: look.icon
    spinner: look.spinner
    enabled: look.enabled
    onClicked: presenter.previewToggle(itemId)
}
