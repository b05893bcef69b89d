import QtQuick
import Quorel.App

// Shows the message host's current message floating above the content, near the bottom of
// whatever it fills, in the primary-container colours. A tap dismisses it.
Item {
    id: host
    anchors.fill: parent
    z: 1000

    Rectangle {
        id: bubble
        objectName: "transientMessage"
        visible: Messages.showing
        width: Math.min(host.width - 32, Math.max(240, label.implicitWidth + 32))
        height: label.implicitHeight + 28
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        radius: 8
        color: Theme.colors.primaryContainer
        Accessible.role: Accessible.AlertMessage
        Accessible.name: Messages.text

        StyledText {
            id: label
            objectName: "transientMessageText"
            anchors.fill: parent
            anchors.margins: 14
            verticalAlignment: Text.AlignVCenter
            color: Theme.colors.onPrimaryContainer
            text: Messages.text
        }
        MouseArea {
            anchors.fill: parent
            onClicked: Messages.dismiss()
        }
    }
}
