import QtQuick
import QtQuick.Controls
import Quorel.App

// One library item in the desktop list: leading tile or checkbox, title and subtitle, the
// duration and status columns in column mode, the action area and the item menu; under them the
// error, the conversion progress and the preview strip. Every action names the row's item id as
// it stands when pressed; the menu and dialogs belong to the page.
Item {
    id: row
    required property int index
    required property string itemId
    required property string title
    required property string status
    required property string statusLabel
    required property string category
    required property bool hasCopy
    required property bool busy
    required property string errorText
    required property string durationColumn
    required property string desktopSubtitle
    required property string columnSubtitle
    property var presenter
    property var pageDialogs
    property bool columns: false
    property bool managing: false
    readonly property bool selected: {
        presenter.selectedCount // shares the selection's notify; reading the list would copy it
        return presenter.isSelected(itemId)
    }
    readonly property var actions: {
        presenter.previewAllowed
        presenter.canSelectResources
        return presenter.rowActions(status, false)
    }
    readonly property bool previewActive: presenter.previewPresent && presenter.previewAllowed
                                          && presenter.previewKey === itemId
    readonly property string subtitle: columns ? columnSubtitle : desktopSubtitle

    objectName: "libraryRow"
    // The rows continue the list card.
    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surfaceContainerLowest
    }
    implicitHeight: content.implicitHeight + 24

    Column {
        id: content
        x: 20
        y: 12
        width: row.width - 40
        spacing: 0

        Row {
            id: line
            width: parent.width
            spacing: 12

            Item {
                width: 36
                height: 40
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    visible: !row.managing
                    width: 36
                    height: 36
                    anchors.centerIn: parent
                    radius: 10
                    color: row.hasCopy ? Qt.rgba(Theme.colors.primaryContainer.r, Theme.colors.primaryContainer.g,
                                                 Theme.colors.primaryContainer.b, 0.6)
                                       : Theme.colors.surfaceContainerLow
                    Icon {
                        anchors.centerIn: parent
                        name: row.category === "video" ? "movie" : "music_note"
                        size: 20
                        color: Theme.colors.primary
                    }
                }
                LibraryCheck {
                    objectName: "rowCheck"
                    visible: row.managing
                    anchors.centerIn: parent
                    checked: row.selected
                    onToggled: (value) => row.presenter.setSelected(row.itemId, value)
                }
            }
            Column {
                width: line.width - 36 - 12 - (row.columns ? 64 + 12 + 86 + 12 : 0)
                       - actionBox.width - 12 - 4 - 40 - 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    objectName: "rowTitle"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: row.title
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    lineHeight: 1.4
                    color: Theme.colors.onSurface
                }
                Text {
                    objectName: "rowSubtitle"
                    width: parent.width
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    text: row.subtitle
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: Theme.colors.onSurfaceVariant
                }
            }
            Text {
                objectName: "rowDuration"
                visible: row.columns
                width: 64
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: row.durationColumn
                font.pixelSize: 13
                color: Theme.colors.onSurfaceVariant
            }
            Item {
                visible: row.columns
                width: 86
                height: badge.implicitHeight
                anchors.verticalCenter: parent.verticalCenter
                StatusBadge {
                    id: badge
                    objectName: "rowStatus"
                    label: row.statusLabel
                    attention: !row.hasCopy
                }
            }
            Item {
                id: actionBox
                width: row.width >= 660 ? 208 : 180
                height: actionArea.implicitHeight
                anchors.verticalCenter: parent.verticalCenter
                LibraryRowActions {
                    id: actionArea
                    width: parent.width
                    presenter: row.presenter
                    itemId: row.itemId
                    status: row.status
                    actions: row.actions
                }
            }
            LibraryIconButton {
                objectName: "rowMenuButton"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "more_vert"
                tip: row.presenter.texts.itemActions
                onClicked: row.pageDialogs.openItemMenu(row.itemId, this)
            }
        }
        // Under the row, in line with the title (past the 36 tile and its gap of 12).
        Column {
            x: 36 + 12
            width: parent.width - x - 24
            spacing: 6
            topPadding: errorLine.visible || progress.visible || stripLoader.active ? 6 : 0
            StyledText {
                id: errorLine
                objectName: "rowError"
                width: parent.width
                visible: row.errorText.length > 0
                text: row.errorText
                font.pixelSize: 12
                color: Theme.colors.error
            }
            ProgressBar {
                id: progress
                objectName: "rowProgress"
                width: parent.width
                height: 3
                visible: row.status === "converting"
                // Only the converting row follows the progress ticks.
                indeterminate: visible && row.presenter.conversionProgress <= 0
                value: visible ? row.presenter.conversionProgress : 0
            }
            Loader {
                id: stripLoader
                width: parent.width
                active: row.previewActive
                visible: active
                sourceComponent: LibraryPreviewStrip {
                    presenter: row.presenter
                    itemId: row.itemId
                }
            }
        }
    }
    Rectangle {
        visible: row.index > 0
        x: 20
        width: row.width - 40
        height: 1
        color: Theme.colors.outlineVariant
    }
}
