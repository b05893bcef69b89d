import QtQuick
import Quorel.App

// One found file: tick box, name, detail line (duration, size, "已加入"), folder, the preview
// button for audio and the file menu. Everything shown of the file is plain text.
Rectangle {
    id: row
    required property string key
    required property string name
    required property string detail
    required property string folder
    required property bool audio
    required property bool imported
    required property bool ticked
    property var controller
    // The page's one file menu opens at `anchor`.
    signal menuRequested(Item anchor)

    readonly property bool current: controller && controller.previewKey === key
    readonly property bool loading: current && controller.previewState === 1
    readonly property bool playing: current && controller.previewState === 3
    readonly property bool paused: current && controller.previewState === 2
    readonly property bool previewPermitted: controller && controller.previewAllowed
                                             && controller.preview && controller.preview.allowed

    objectName: "entry-" + key
    implicitHeight: Math.max(64, texts.implicitHeight + 20)
    color: ticked ? Theme.colors.primaryTint : "transparent"
    radius: 8

    ScanTickBox {
        id: tick
        objectName: "tick-" + row.key
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        ticked: row.ticked
        enabled: row.controller && !row.controller.importing && !row.imported
        onToggled: (value) => row.controller.setTicked(row.key, value)
    }
    Column {
        id: texts
        anchors.left: tick.right
        anchors.leftMargin: 8
        anchors.right: actions.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "entryName"
            width: parent.width
            textFormat: Text.PlainText
            text: row.name
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: Theme.colors.onSurface
            font.pixelSize: Theme.text.bodyLarge.pixelSize
        }
        Text {
            objectName: "entryDetail"
            width: parent.width
            textFormat: Text.PlainText
            text: row.detail
            elide: Text.ElideRight
            color: row.imported ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            font.pixelSize: 13
        }
        Text {
            objectName: "entryFolder"
            width: parent.width
            visible: row.folder.length > 0
            textFormat: Text.PlainText
            text: row.folder
            elide: Text.ElideMiddle
            color: Theme.colors.onSurfaceVariant
            font.pixelSize: 12
        }
    }
    Row {
        id: actions
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        ScanIconButton {
            objectName: "preview-" + row.key
            visible: row.audio && row.controller && row.controller.preview !== null
            busy: row.loading
            iconName: row.playing ? "pause" : "play_arrow"
            iconColor: row.current ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            tooltip: row.previewPermitted
                     ? (row.playing ? "暂停试听" : row.paused ? "继续试听" : "试听")
                     : "退出组队后可试听"
            enabled: row.controller && row.controller.canPreview && !row.loading
            onClicked: row.controller.playPreview(row.key)
        }
        ScanIconButton {
            id: menuButton
            objectName: "source-actions-" + row.key
            iconName: "expand_more"
            tooltip: "文件操作"
            enabled: row.controller && !row.controller.importing && !row.controller.closing
            onClicked: {
                row.controller.captureMenuEntry(row.key)
                row.menuRequested(menuButton)
            }
        }
    }
}
