import QtQuick
import QtQuick.Layouts
import Quorel.App

// The mobile page above the rows: headline with the import button, the search field (more than
// 5 items), the group card, the categories, the play list button and the section header.
Column {
    id: header
    property var presenter
    property var pageDialogs
    spacing: 12

    RowLayout {
        width: parent.width
        // The page title as every page's heading shows it.
        StyledText {
            objectName: "pageHeadingTitle"
            Layout.fillWidth: true
            textStyle: "headlineMedium"
            text: header.presenter.texts.pageTitle
        }
        LibraryButton {
            objectName: "importButton"
            kind: "filled"
            minimumHeight: 48
            labelPixelSize: 14
            iconName: "add"
            spinner: header.presenter.importing
            enabled: !header.presenter.importing
            label: header.presenter.importing ? header.presenter.texts.importingMobile
                                              : header.presenter.texts.addMobile
            onClicked: header.presenter.startImport()
        }
    }
    LibraryField {
        objectName: "searchField"
        width: parent.width
        visible: header.presenter.itemCount > 5
        hint: header.presenter.texts.searchMobile
        text: header.presenter.query
        onEdited: (text) => header.presenter.search(text)
    }
    MobileSection {
        width: parent.width
        padding: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            spacing: 8
            Icon { name: "folder"; size: 20; color: Theme.colors.onSurfaceVariant }
            LibraryGroupPicker {
                Layout.fillWidth: true
                bordered: false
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
        }
    }
    SegmentedControl {
        objectName: "categoryControl"
        width: parent.width
        segments: header.presenter.categories
        selected: header.presenter.category
        onChosen: (value) => header.presenter.chooseCategory(value)
    }
    MobileActionButton {
        objectName: "playListButton"
        width: parent.width
        visible: header.presenter.canSelectResources
        filled: true
        iconName: "play_arrow"
        label: header.presenter.playListLabel
        run: header.presenter.playListEnabled ? function() { header.presenter.playList() } : null
    }
    RowLayout {
        width: parent.width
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
            label: header.presenter.managing ? header.presenter.texts.doneManaging
                                             : header.presenter.texts.manage
            onClicked: header.presenter.toggleManaging()
        }
    }
    Row {
        visible: header.presenter.managing
        spacing: 8
        LibraryButton {
            objectName: "selectAll"
            kind: "text"
            label: header.presenter.texts.selectAll
            onClicked: header.presenter.selectAllVisible()
        }
        LibraryButton {
            objectName: "moveSelected"
            iconName: "drive_file_move"
            enabled: header.presenter.selectedCount > 0
            label: "移动 " + header.presenter.selectedCount + " 项"
            onClicked: header.presenter.moveSelected()
        }
    }
}
