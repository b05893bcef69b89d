import QtQuick
import Quorel.App

// A row's action area: the status action (unless the preview button replaces "播放") and the
// preview button, on a wrapping line.
Flow {
    id: area
    property var presenter
    property string itemId
    property string status
    property var actions
    property bool mobile: false

    spacing: 8
    layoutDirection: Qt.RightToLeft
    readonly property real buttonHeight: mobile ? 44 : 40
    readonly property int labelSize: mobile ? 14 : 13
    readonly property int labelWeight: mobile ? Font.DemiBold : Font.Medium

    LibraryPreviewButton {
        visible: area.actions.showPreviewButton === true
        presenter: area.presenter
        itemId: area.itemId
        status: area.status
        minimumHeight: area.buttonHeight
        labelPixelSize: area.labelSize
        labelWeight: area.labelWeight
    }
    Spinner {
        objectName: "checkingSpinner"
        visible: area.actions.showStatusAction === true && area.actions.statusAction === "spinner"
        running: visible
        size: 20
    }
    LibraryButton {
        objectName: "statusAction"
        readonly property string action: area.actions.statusAction || ""
        visible: area.actions.showStatusAction === true && action !== "spinner"
        kind: action === "cancel" ? "text" : "outlined"
        iconName: action === "play" ? "play_arrow" : ""
        // The spinner has no label.
        label: action.length > 0 && action !== "spinner" ? area.presenter.texts[action] : ""
        enabled: action !== "play" || area.actions.playEnabled === true
        minimumHeight: area.buttonHeight
        labelPixelSize: area.labelSize
        labelWeight: area.labelWeight
        onClicked: area.presenter.runStatusAction(area.itemId, action)
    }
}
