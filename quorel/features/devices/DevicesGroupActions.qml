import QtQuick
import QtQuick.Layouts
import Quorel.App

// In a group: a member may ask for the master role; everyone may leave (a master dissolves).
ColumnLayout {
    id: actions
    property var presenter
    property bool mobile: false
    readonly property var texts: presenter.texts
    spacing: 10

    Loader {
        Layout.fillWidth: true
        active: actions.presenter.inGroup && !actions.presenter.isMaster
        visible: active
        sourceComponent: actions.mobile ? mobileTakeover : desktopTakeover
    }
    Loader {
        Layout.fillWidth: true
        sourceComponent: actions.mobile ? mobileLeave : desktopLeave
    }
    Component {
        id: desktopTakeover
        DesktopActionButton {
            objectName: "requestTakeoverButton"
            centred: true
            label: actions.texts.requestTakeover
            iconName: "swap_horiz"
            run: actions.presenter.canRequestTakeover ? function() { actions.presenter.requestTakeover() } : null
        }
    }
    Component {
        id: mobileTakeover
        MobileActionButton {
            objectName: "requestTakeoverButton"
            label: actions.texts.requestTakeover
            iconName: "swap_horiz"
            run: actions.presenter.canRequestTakeover ? function() { actions.presenter.requestTakeover() } : null
        }
    }
    Component {
        id: desktopLeave
        DesktopActionButton {
            objectName: "leaveButton"
            centred: true
            destructive: true
            label: actions.presenter.leaveLabel
            iconName: "logout"
            run: function() { actions.presenter.leave() }
        }
    }
    Component {
        id: mobileLeave
        MobileActionButton {
            objectName: "leaveButton"
            destructive: true
            label: actions.presenter.leaveLabel
            iconName: "logout"
            run: function() { actions.presenter.leave() }
        }
    }
}
