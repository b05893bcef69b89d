import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorel.App

// One member row: icon, name, detail line, the output button and, for a master on other
// members' rows, the member menu.
ColumnLayout {
    id: row
    property var presenter
    property string memberId
    property string name
    property string platform
    property bool muted
    property bool first: false
    readonly property var texts: presenter.texts
    // Every rule below is asked again whenever the presenter's state changes.
    readonly property int revision: presenter.revision
    objectName: "memberRow-" + memberId
    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.colors.outlineVariant
        visible: !row.first
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        spacing: 12
        Icon {
            name: row.presenter.platformIcon(row.platform)
            size: 24
            color: Theme.colors.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                objectName: "memberName"
                Layout.fillWidth: true
                text: row.name
                textStyle: "bodyLarge"
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            StyledText {
                objectName: "memberDetail"
                Layout.fillWidth: true
                text: row.revision, row.presenter.memberDetail(row.memberId)
                textStyle: "bodySmall"
                color: Theme.colors.onSurfaceVariant
            }
        }
        SessionIconButton {
            objectName: "outputButton"
            iconName: row.muted ? "volume_off" : "tune"
            tooltip: row.texts.outputTooltip
            run: row.revision, row.presenter.outputEnabled(row.memberId)
                 ? function() { row.presenter.openOutput(row.memberId) } : null
        }
        SessionIconButton {
            id: menuButton
            objectName: "memberMenuButton"
            visible: row.revision, row.presenter.showMemberMenu(row.memberId)
            iconName: "more_vert"
            tooltip: row.texts.manageTooltip
            run: function() { row.presenter.openMemberMenu(row.memberId) }
            Popup {
                id: memberMenu
                objectName: "memberMenu"
                // Fixed sizes: a popup sized by its content and placed by its own width loops.
                width: 168
                height: 44
                parent: Overlay.overlay
                // Inside the window: below the button, or above it where there is no room below.
                onAboutToShow: {
                    const box = menuButton.mapToItem(null, 0, 0, menuButton.width, menuButton.height)
                    const placed = Ui.popupPlacement(box, Qt.size(width, height),
                                                     Qt.size(parent.width, parent.height), true)
                    x = placed.x
                    y = placed.y
                }
                // Only the shown row's menu: a hidden list's copy of the row never opens one. No
                // row has an empty id: while the surface is absent the rows have none yet.
                visible: menuButton.visible && row.memberId !== ""
                         && row.presenter.menuMemberId === row.memberId
                onClosed: if (row.presenter.menuMemberId === row.memberId) row.presenter.closeMemberMenu()
                padding: 4
                background: Rectangle { radius: 8; color: Theme.colors.surfaceContainer }
                contentItem: SessionTextButton {
                    objectName: "removeMemberItem"
                    label: row.texts.removeMember
                    labelColor: Theme.colors.error
                    run: function() { row.presenter.removeMenuMember() }
                }
            }
        }
    }
}
