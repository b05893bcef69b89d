import QtQuick
import QtQuick.Layouts
import Quorel.App

// Where this device stands: icon, title, subtitle, the primary button and, while a join
// waits, the waiting row with its cancel button.
ColumnLayout {
    id: overview
    property var presenter
    property bool mobile: false
    readonly property var texts: presenter.texts
    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 16
        Rectangle {
            implicitWidth: overview.mobile ? 56 : 64
            implicitHeight: implicitWidth
            radius: overview.mobile ? 18 : 20
            color: Theme.colors.primaryContainer
            Icon {
                anchors.centerIn: parent
                name: "sensors"
                size: parent.width * 0.55
                color: Theme.colors.onPrimaryContainer
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            StyledText {
                objectName: "overviewTitle"
                Layout.fillWidth: true
                text: overview.presenter.title
                textStyle: "headlineSmall"
            }
            StyledText {
                objectName: "overviewSubtitle"
                Layout.fillWidth: true
                text: overview.presenter.subtitle
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
    Loader {
        Layout.fillWidth: overview.mobile
        active: overview.presenter.primaryAction.length > 0
        visible: active
        sourceComponent: overview.mobile ? mobilePrimary : desktopPrimary
    }
    Component {
        id: desktopPrimary
        DesktopActionButton {
            objectName: "primaryButton"
            filled: true
            label: overview.presenter.primaryLabel
            iconName: overview.presenter.primaryIcon
            run: overview.presenter.primaryEnabled ? function() { overview.presenter.runPrimary() } : null
        }
    }
    Component {
        id: mobilePrimary
        MobileActionButton {
            objectName: "primaryButton"
            filled: true
            label: overview.presenter.primaryLabel
            iconName: overview.presenter.primaryIcon
            run: overview.presenter.primaryEnabled ? function() { overview.presenter.runPrimary() } : null
        }
    }
    RowLayout {
        objectName: "waitingRow"
        Layout.fillWidth: true
        visible: overview.presenter.waiting
        spacing: 10
        Spinner { size: 18; running: overview.presenter.waiting }
        StyledText {
            Layout.fillWidth: true
            text: overview.texts.waitingText
            color: Theme.colors.onSurfaceVariant
        }
        SessionTextButton {
            objectName: "cancelJoinButton"
            label: overview.texts.cancelJoin
            run: function() { overview.presenter.cancelJoin() }
        }
    }
}
