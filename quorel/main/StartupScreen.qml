import QtQuick
import Quorel.App

// The splash while the start-up runs, and why it could not start with "重试" when it failed.
// Always in the light theme with its defaults (the window's theme is set so meanwhile).
Rectangle {
    id: screen
    objectName: "startupScreen"
    color: Theme.colors.surface

    readonly property bool failed: Startup.phase === "failed"

    Column {
        id: column
        objectName: "startupColumn"
        anchors.centerIn: parent
        width: Math.min(460, Math.max(0, screen.width - 56))
        spacing: 14

        Icon {
            objectName: "startupIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: "graphic_eq"
            size: 48
            color: "#25664C"
        }
        Text {
            objectName: "startupTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "奎若"
            textFormat: Text.PlainText
            font.pixelSize: 26
            font.bold: true
            color: Theme.colors.onSurface
        }
        Spinner {
            objectName: "startupSpinner"
            visible: !screen.failed
            running: visible
            anchors.horizontalCenter: parent.horizontalCenter
            size: 22
        }
        Text {
            objectName: "startupPreparing"
            visible: !screen.failed
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "正在准备本机资源与连接…"
            textFormat: Text.PlainText
            font.pixelSize: Theme.text.bodyMedium.pixelSize
            color: Theme.colors.onSurfaceVariant
        }
        Text {
            objectName: "startupFailedTitle"
            visible: screen.failed
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "暂时无法启动"
            textFormat: Text.PlainText
            font.pixelSize: Theme.text.titleMedium.pixelSize
            font.weight: Font.DemiBold
            color: Theme.colors.onSurface
        }
        TextEdit {
            objectName: "startupError"
            visible: screen.failed
            width: parent.width
            horizontalAlignment: TextEdit.AlignHCenter
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: Startup.errorText
            font.pixelSize: Theme.text.bodyMedium.pixelSize
            color: Theme.colors.onSurfaceVariant
            selectionColor: Theme.colors.primaryContainer
            selectedTextColor: Theme.colors.onPrimaryContainer
        }
        DesktopActionButton {
            objectName: "startupRetry"
            visible: screen.failed
            anchors.horizontalCenter: parent.horizontalCenter
            label: "重试"
            iconName: "refresh"
            filled: true
            run: function () { Startup.retry() }
        }
    }
}
