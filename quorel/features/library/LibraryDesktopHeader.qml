import QtQuick
import QtQuick.Layouts
import Quorel.App

// The desktop page above the rows: heading with the import button, the filter card, and the top
// of the list card (count, batch toggle, selection line, column header).
Column {
    id: header
    property var presenter
    property var pageDialogs
    property bool columns: false
    spacing: 0

    PageHeading {
        width: parent.width
        title: header.presenter.texts.pageTitle
        action: Component {
            LibraryButton {
                objectName: "importButton"
                kind: "filled"
                minimumHeight: 42
                labelPixelSize: 14
                iconName: "add"
                spinner: header.presenter.importing
                enabled: !header.presenter.importing
                label: header.presenter.importing ? header.presenter.texts.importingDesktop
                                                  : header.presenter.texts.addResource
                onClicked: header.presenter.startImport()
            }
        }
    }
    Item { width: 1; height: 20 }
    DesktopSection {
        width: parent.width
        padding: 16
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            LibraryGroupPicker {
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                presenter: header.presenter
                pageDialogs: header.pageDialogs
            }
            LibraryIconButton {
                id: groupMenuButton
                objectName: "groupMenuButton"
                iconName: "more_vert"
                tip: header.presenter.texts.groupOperations
                onClicked: header.pageDialogs.openGroupMenu(groupMenuButton)
            }
            LibraryField {
                objectName: "searchField"
                Layout.fillWidth: true
                Layout.preferredWidth: 3
                hint: header.presenter.texts.searchDesktop
                text: header.presenter.query
                onEdited: (text) => header.presenter.search(text)
            }
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 12
            spacing: 12
            SegmentedControl {
                objectName: "categoryControl"
                width: 300
                segments: header.presenter.categories
                selected: header.presenter.category
                onChosen: (value) => header.presenter.chooseCategory(value)
            }
            Item {
                width: Math.max(0, parent.width - 300 - 12 - playArea.width)
                height: 1
                visible: parent.width > 300 + 12 + playArea.width
            }
            Item {
                id: playArea
                width: header.presenter.canSelectResources ? playButton.implicitWidth : hint.implicitWidth
                height: Math.max(44, hint.implicitHeight)
                DesktopActionButton {
                    id: playButton
                    objectName: "playListButton"
                    visible: header.presenter.canSelectResources
                    filled: true
                    iconName: "playlist_play"
                    label: header.presenter.playListLabel
                    run: header.presenter.playListEnabled ? function() { header.presenter.playList() } : null
                }
                StyledText {
                    id: hint
                    objectName: "playHint"
                    visible: !header.presenter.canSelectResources
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 13
                    wrapMode: Text.NoWrap
                    color: Theme.colors.onSurfaceVariant
                    text: header.presenter.previewAllowed ? header.presenter.texts.localPreview
                                                          : header.presenter.texts.masterChooses
                }
            }
        }
    }
    Item { width: 1; height: 20 }
    // The top of the list card; the rows continue it.
    Rectangle {
        objectName: "listCardTop"
        width: parent.width
        height: cardTop.implicitHeight
        color: Theme.colors.surfaceContainerLowest
        radius: 18
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 18
            color: parent.color
        }
        Column {
            id: cardTop
            width: parent.width
            RowLayout {
                x: 20
                width: parent.width - 40
                height: 56
                StyledText {
                    objectName: "visibleCount"
                    Layout.fillWidth: true
                    textStyle: "titleMedium"
                    text: header.presenter.rows.count + " 项资源"
                }
                LibraryButton {
                    objectName: "manageToggle"
                    kind: "text"
                    enabled: header.presenter.itemCount > 0
                    iconName: header.presenter.managing ? "close" : "checklist"
                    label: header.presenter.managing ? header.presenter.texts.doneManaging
                                                     : header.presenter.texts.manage
                    onClicked: header.presenter.toggleManaging()
                }
            }
            RowLayout {
                visible: header.presenter.managing
                x: 20
                width: parent.width - 40
                height: visible ? 52 : 0
                spacing: 12
                StyledText {
                    objectName: "selectedCount"
                    text: "已选 " + header.presenter.selectedCount + " 项"
                    color: Theme.colors.onSurfaceVariant
                }
                LibraryButton {
                    objectName: "selectAll"
                    kind: "text"
                    label: header.presenter.texts.selectAll
                    onClicked: header.presenter.selectAllVisible()
                }
                Item { Layout.fillWidth: true }
                DesktopActionButton {
                    objectName: "moveSelected"
                    iconName: "drive_file_move"
                    label: "移动 " + header.presenter.selectedCount + " 项"
                    run: header.presenter.selectedCount > 0 ? function() { header.presenter.moveSelected() } : null
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.colors.outlineVariant
            }
            // The column header, in column mode only.
            RowLayout {
                objectName: "columnHeader"
                visible: header.columns && header.presenter.rows.count > 0
                x: 68
                width: parent.width - 68 - 20
                height: visible ? 13 + 5 + 16 : 0
                spacing: 12
                StyledText { Layout.fillWidth: true; font.pixelSize: 12; color: Theme.colors.onSurfaceVariant; text: header.presenter.texts.columnName }
                StyledText { Layout.preferredWidth: 64; font.pixelSize: 12; color: Theme.colors.onSurfaceVariant; text: header.presenter.texts.columnDuration }
                StyledText { Layout.preferredWidth: 86; font.pixelSize: 12; color: Theme.colors.onSurfaceVariant; text: header.presenter.texts.columnStatus }
                StyledText { Layout.preferredWidth: 208; horizontalAlignment: Text.AlignRight; font.pixelSize: 12; color: Theme.colors.onSurfaceVariant; text: header.presenter.texts.columnActions }
                Item { Layout.preferredWidth: 44 - 12 }
            }
        }
    }
}
