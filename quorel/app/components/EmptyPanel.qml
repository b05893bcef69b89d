import QtQuick
import QtQuick.Layouts
import Quorel.App

// What a page shows when it has nothing to list: icon, title, message and an optional action.
Item {
    id: panel
    property string icon
    property string title
    property string message
    property Component action: null

    implicitHeight: column.implicitHeight + 2 * 54
    implicitWidth: column.implicitWidth

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(panel.width, 380)
        spacing: 0

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: panel.icon
            size: 40
            color: Theme.colors.primary
        }
        StyledText {
            Layout.topMargin: 18
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            textStyle: "titleMedium"
            text: panel.title
        }
        StyledText {
            Layout.topMargin: 8
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.colors.onSurfaceVariant
            text: panel.message
        }
        Loader {
            Layout.topMargin: 22
            Layout.alignment: Qt.AlignHCenter
            active: panel.action !== null
            visible: active
            sourceComponent: panel.action
        }
    }
}
