import QtQuick
import QtQuick.Controls
import Quorel.App

// One library item in the mobile list: tile or checkbox, title, the summary (beside the action
// area on the ready line), the menu button; under them the error, the progress and the strip.
Item {
    id: row
    required property int index
    required property string itemId
    required property string title
    required property string status
    required property string category
    required property bool hasCopy
    required property string errorText
    required property string mobileSummary
    property var presenter
    property var pageDialogs
    property bool managing: false
    readonly property bool selected: {
        presenter.selectedCount // shares the selection's notify; reading the list would copy it
        return presenter.isSelected(itemId)
    }
    readonly property var actions: {
        presenter.previewAllowed
        presenter.canSelectResources
        return presenter.rowActions(status, true)
    }
    readonly property bool previewActive: presenter.previewPresent && presenter.previewAllowed
                                          && presenter.previewKey === itemId
    readonly property bool indented: presenter.readyLineIndented(width)

    objectName: "libraryRow"
    // The rows continue the list card; the first one is its top, with the card's rounded corners.
    Item {
        anchors.fill: parent
        clip: row.index === 0
        Rectangle {
            width: parent.width
            height: parent.height + (row.index === 0 ? radius : 0)
            radius: row.index === 0 ? 20 : 0
            color: Theme.colors.surfaceContainerLowest
        }
    }
    implicitHeight: content.implicitHeight + 20

    Column {
        id: content
        x: 16
        y: 10
        width: row.width - 16 - 8
        spacing: 6

        Row {
            id: line
            width: parent.width
            spacing: 12
            Item {
                width: 40
                height: 44
                Rectangle {
                    visible: !row.managing
                    anchors.fill: parent
                    radius: 12
                    color: row.hasCopy ? Qt.rgba(Theme.colors.primaryContainer.r, Theme.colors.primaryContainer.g,
                                                 Theme.colors.primaryContainer.b, 0.55)
                                       : Theme.colors.surfaceContainerLow
                    Icon {
                        anchors.centerIn: parent
                        name: row.category === "video" ? "movie" : "music_note"
                        size: 22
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
                width: line.width - 40 - 12 - 40 - 12
                spacing: 2
                Text {
                    objectName: "rowTitle"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: row.title
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    lineHeight: 1.35
                    color: Theme.colors.onSurface
                }
                Text {
                    objectName: "rowSubtitle"
                    width: parent.width
                    visible: !row.actions.readyLine && text.length > 0
                    textFormat: Text.PlainText
                    text: row.mobileSummary
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: Theme.colors.onSurfaceVariant
                }
            }
            LibraryIconButton {
                objectName: "rowMenuButton"
                iconName: "more_vert"
                tip: row.presenter.texts.itemActions
                onClicked: row.pageDialogs.openItemMenu(row.itemId, this)
            }
        }
        // The ready line: the summary and the action area share one line.
        Row {
            visible: row.actions.readyLine === true
            x: row.indented ? 52 : 0
            width: parent.width - x
            spacing: 8
            Text {
                objectName: "readySummary"
                width: parent.width - readyActions.width - 8
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: row.mobileSummary
                elide: Text.ElideRight
                font.pixelSize: 13
                color: Theme.colors.onSurfaceVariant
            }
            LibraryRowActions {
                id: readyActions
                width: Math.min(implicitWidth, parent.width / 2)
                mobile: true
                presenter: row.presenter
                itemId: row.itemId
                status: row.status
                actions: row.actions
            }
        }
        LibraryRowActions {
            visible: row.actions.showActionArea === true && row.actions.readyLine !== true
            width: parent.width
            mobile: true
            presenter: row.presenter
            itemId: row.itemId
            status: row.status
            actions: row.actions
        }
        // In line with the title, as the ready line is.
        StyledText {
            objectName: "rowError"
            x: row.indented ? 52 : 0
            width: parent.width - x
            visible: row.errorText.length > 0
            text: row.errorText
            font.pixelSize: 13
            color: Theme.colors.error
        }
        ProgressBar {
            objectName: "rowProgress"
            width: parent.width
            height: 3
            visible: row.status === "converting"
            indeterminate: visible && row.presenter.conversionProgress <= 0
            value: visible ? row.presenter.conversionProgress : 0
        }
        Loader {
            width: parent.width
            active: row.previewActive
            visible: active
            sourceComponent: LibraryPreviewStrip {
                presenter: row.presenter
                itemId: row.itemId
            }
        }
    }
    Rectangle {
        visible: row.index > 0
        x: 68
        width: row.width - 68 - 16
        height: 1
        color: Theme.colors.outlineVariant
    }
}
