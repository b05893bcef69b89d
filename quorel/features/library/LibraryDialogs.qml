import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Quorel.App

// The page's menus and dialogs. Each one keeps the ids it was opened for, so what it does later
// never depends on which row a reused delegate shows by then.
Item {
    id: dialogs
    property var presenter
    property bool mobile: false

    // The item menu, opened by a row's menu button; menus and lists stay inside the window.
    function openItemMenu(itemId, anchor) {
        itemMenu.targetId = itemId
        itemMenu.entries = presenter.itemMenu(itemId)
        itemMenu.openFrom(anchor, true)
    }
    function openGroupMenu(anchor) {
        groupMenu.entries = presenter.groupMenu()
        groupMenu.openFrom(anchor, true)
    }
    function openGroupPicker(anchor) {
        const entries = []
        for (let row = 0; row < presenter.groups.count; ++row)
            entries.push({ value: presenter.groups.valueAt(row), label: presenter.groups.nameAt(row), enabled: true })
        groupPicker.entries = entries
        groupPicker.width = Math.max(220, anchor.width)
        groupPicker.openFrom(anchor, false)
    }

    LibraryChoiceList {
        id: itemMenu
        objectName: "itemMenu"
        property string targetId
        onChosen: (value) => dialogs.presenter.chooseItemMenu(targetId, value)
    }
    LibraryChoiceList {
        id: groupMenu
        objectName: "groupMenu"
        onChosen: (value) => dialogs.presenter.chooseGroupMenu(value)
    }
    LibraryChoiceList {
        id: groupPicker
        objectName: "groupPicker"
        selectedValue: dialogs.presenter.pickerValue
        onChosen: (value) => dialogs.presenter.chooseGroup(value)
    }
    LibraryChoiceList {
        id: moveDialog
        objectName: "moveDialog"
        property var targetIds: []
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: Math.min(320, parent ? parent.width - 32 : 320)
        onChosen: (value) => dialogs.presenter.moveTo(targetIds, value)
    }

    LibraryDialog {
        id: groupDialog
        objectName: "groupDialog"
        property string groupId
        property string errorText
        LibraryField {
            id: groupName
            objectName: "groupNameField"
            width: parent.width
            iconName: ""
            label: dialogs.presenter.texts.groupName
            errorText: groupDialog.errorText
        }
        StyledText {
            objectName: "groupNameError"
            width: parent.width
            visible: text.length > 0
            text: groupDialog.errorText
            font.pixelSize: 12
            color: Theme.colors.error
        }
        actions: [
            LibraryButton {
                kind: "text"
                label: dialogs.presenter.texts.cancel
                onClicked: groupDialog.close()
            },
            LibraryButton {
                objectName: "groupSave"
                kind: "filled"
                label: dialogs.presenter.texts.save
                onClicked: {
                    const error = dialogs.presenter.saveGroup(groupDialog.groupId, groupName.text)
                    groupDialog.errorText = error
                    if (error.length === 0)
                        groupDialog.close()
                }
            }
        ]
    }
    LibraryDialog {
        id: confirmDialog
        objectName: "confirmDialog"
        property string targetId
        property string kind
        property string message
        StyledText {
            objectName: "confirmText"
            width: parent.width
            text: confirmDialog.message
            color: Theme.colors.onSurfaceVariant
        }
        actions: [
            LibraryButton {
                kind: "text"
                label: confirmDialog.kind === "remove" ? dialogs.presenter.texts.keep
                                                       : dialogs.presenter.texts.cancel
                onClicked: confirmDialog.close()
            },
            LibraryButton {
                objectName: "confirmAccept"
                kind: "filled"
                label: confirmDialog.kind === "remove" ? dialogs.presenter.texts.remove
                                                       : dialogs.presenter.texts.deleteGroup
                onClicked: {
                    confirmDialog.close()
                    if (confirmDialog.kind === "remove")
                        dialogs.presenter.confirmRemove(confirmDialog.targetId)
                    else
                        dialogs.presenter.confirmDeleteGroup(confirmDialog.targetId)
                }
            }
        ]
    }
    LibraryDialog {
        id: detailsDialog
        objectName: "detailsDialog"
        property string message
        TextEdit {
            objectName: "detailsText"
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: detailsDialog.message
            color: Theme.colors.onSurface
            font.pixelSize: 14
        }
        actions: [
            LibraryButton {
                kind: "text"
                label: dialogs.presenter.texts.close
                onClicked: detailsDialog.close()
            }
        ]
    }
    LibraryDialog {
        id: choices
        objectName: "importChoices"
        title: dialogs.presenter.texts.choicesTitle
        sheet: dialogs.mobile
        Repeater {
            model: [
                { value: "scan", icon: "radar", title: dialogs.presenter.texts.scanTitle,
                  subtitle: dialogs.presenter.texts.scanSubtitle },
                { value: "manual", icon: "folder_open", title: dialogs.presenter.texts.pickTitle,
                  subtitle: dialogs.presenter.texts.pickSubtitle }
            ]
            delegate: Rectangle {
                id: choice
                required property var modelData
                objectName: "importChoice-" + modelData.value
                width: choices.availableWidth
                height: 64
                radius: 12
                color: area.containsMouse ? Theme.colors.surfaceContainerHighest : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Row {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 16
                    Icon { anchors.verticalCenter: parent.verticalCenter; name: choice.modelData.icon; color: Theme.colors.primary }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: choice.width - 8 - 24 - 16 - 40
                        StyledText { width: parent.width; textStyle: "titleMedium"; text: choice.modelData.title }
                        StyledText { width: parent.width; text: choice.modelData.subtitle; color: Theme.colors.onSurfaceVariant }
                    }
                    Icon { anchors.verticalCenter: parent.verticalCenter; name: "chevron_right"; color: Theme.colors.onSurfaceVariant }
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        const value = choice.modelData.value
                        choices.close()
                        dialogs.presenter.chooseImport(value)
                    }
                }
            }
        }
    }
    FileDialog {
        id: picker
        objectName: "filePicker"
        // Followed, not only looked up once: the page may be built before it is in a window.
        parentWindow: dialogs.Window.window
        title: dialogs.presenter.texts.pickerTitle
        fileMode: FileDialog.OpenFiles
        onAccepted: dialogs.presenter.importPicked(selectedFiles)
    }

    Connections {
        target: dialogs.presenter
        function onImportChoicesRequested() { choices.open() }
        function onPickFilesRequested(folder) {
            picker.currentFolder = folder
            picker.open()
            // A dialog that did not open (no window to show it in) says so instead.
            if (!picker.visible)
                dialogs.presenter.pickerFailed()
        }
        function onMoveDialogRequested(ids, title, options) {
            moveDialog.targetIds = ids
            moveDialog.title = title
            moveDialog.entries = options.map(o => ({ value: o.value, label: o.name, enabled: true,
                                                     current: o.current === true }))
            moveDialog.maxHeight = moveDialog.parent.height - 32
            moveDialog.open()
        }
        function onGroupDialogRequested(groupId, title, name) {
            groupDialog.groupId = groupId
            groupDialog.title = title
            groupDialog.errorText = ""
            groupName.text = name
            groupDialog.open()
        }
        function onDeleteGroupRequested(groupId, title, text) {
            confirmDialog.kind = "deleteGroup"
            confirmDialog.targetId = groupId
            confirmDialog.title = title
            confirmDialog.message = text
            confirmDialog.open()
        }
        function onRemoveRequested(itemId, title, text) {
            confirmDialog.kind = "remove"
            confirmDialog.targetId = itemId
            confirmDialog.title = title
            confirmDialog.message = text
            confirmDialog.open()
        }
        function onDetailsRequested(itemId, title, text) {
            detailsDialog.title = title
            detailsDialog.message = text
            detailsDialog.open()
        }
    }
}
