import QtQuick
import QtQuick.Layouts
import Quorel.App

// Master confirmation, join requests and the takeover request, each shown only when it applies.
ColumnLayout {
    id: requests
    property var presenter
    property bool mobile: false
    readonly property var texts: presenter.texts
    readonly property var surface: presenter.surface
    spacing: 16

    // Master confirmation.
    DesktopSection {
        objectName: "confirmationSection"
        Layout.fillWidth: true
        visible: requests.presenter.selectionRequired
        padding: 20
        DesktopSectionHeader { Layout.fillWidth: true; title: requests.texts.confirmationTitle }
        StyledText {
            objectName: "confirmationText"
            Layout.fillWidth: true
            text: requests.presenter.confirmationText
        }
        Loader {
            Layout.topMargin: 12
            Layout.fillWidth: requests.mobile
            active: requests.presenter.selectionRequired && requests.presenter.isMaster
            visible: active
            sourceComponent: DesktopActionButton {
                objectName: "confirmMasterButton"
                filled: true
                centred: requests.mobile
                label: requests.texts.confirmMaster
                iconName: "check_circle"
                run: function() { requests.presenter.confirmMaster() }
            }
        }
    }

    // One join request: name, platform, the two buttons ("接受" first on the desktop; on mobile
    // "拒绝" on the left and "接受" on the right, each half the width).
    component RequestEntry: ColumnLayout {
        id: entry
        property string memberId
        property string name
        property string platform
        spacing: 0
        StyledText {
            objectName: "requestName"
            Layout.fillWidth: true
            text: entry.name
            textStyle: "bodyLarge"
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        StyledText {
            objectName: "requestPlatform"
            Layout.fillWidth: true
            text: entry.platform
            textStyle: "bodySmall"
            color: Theme.colors.onSurfaceVariant
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            layoutDirection: requests.mobile ? Qt.RightToLeft : Qt.LeftToRight
            DesktopActionButton {
                objectName: "acceptButton"
                Layout.fillWidth: requests.mobile
                Layout.preferredWidth: requests.mobile ? 1 : -1
                filled: true
                centred: requests.mobile
                label: requests.texts.accept
                iconName: "check"
                run: requests.presenter.busy ? null
                     : function() { requests.presenter.approveJoin(entry.memberId) }
            }
            DesktopActionButton {
                objectName: "rejectButton"
                Layout.fillWidth: requests.mobile
                Layout.preferredWidth: requests.mobile ? 1 : -1
                centred: requests.mobile
                label: requests.texts.reject
                iconName: "close"
                run: function() { requests.presenter.rejectJoin(entry.memberId) }
            }
            Item { Layout.fillWidth: !requests.mobile; visible: !requests.mobile }
        }
    }

    // Join requests on the desktop: one card, the header in it, entries separated by dividers.
    DesktopSection {
        objectName: "joinRequestsSection"
        Layout.fillWidth: true
        visible: !requests.mobile && requests.presenter.pendingCount > 0
        padding: 20
        DesktopSectionHeader {
            Layout.fillWidth: true
            title: requests.texts.joinRequestsTitle
            trailing: Component {
                StyledText {
                    objectName: "joinRequestsCount"
                    text: String(requests.presenter.pendingCount)
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }
        Repeater {
            model: !requests.mobile && requests.surface ? requests.surface.pendingJoins : null
            delegate: ColumnLayout {
                id: desktopRequest
                required property int index
                required property string memberId
                required property string name
                required property string platform
                objectName: "joinRequest-" + memberId
                Layout.fillWidth: true
                spacing: 0
                Rectangle {
                    objectName: "joinRequestDivider"
                    visible: desktopRequest.index > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    Layout.bottomMargin: 14
                    implicitHeight: 1
                    color: Theme.colors.outlineVariant
                }
                RequestEntry {
                    Layout.fillWidth: true
                    memberId: desktopRequest.memberId
                    name: desktopRequest.name
                    platform: desktopRequest.platform
                }
            }
        }
    }

    // Join requests on mobile: the header, then one card per request.
    ColumnLayout {
        objectName: "joinRequestsSection"
        Layout.fillWidth: true
        visible: requests.mobile && requests.presenter.pendingCount > 0
        spacing: 8
        MobileSectionHeader {
            Layout.fillWidth: true
            title: requests.texts.joinRequestsTitle
            trailing: Component {
                StyledText {
                    objectName: "joinRequestsCount"
                    text: String(requests.presenter.pendingCount)
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }
        Repeater {
            model: requests.mobile && requests.surface ? requests.surface.pendingJoins : null
            delegate: MobileSection {
                id: mobileRequest
                required property int index
                required property string memberId
                required property string name
                required property string platform
                objectName: "joinRequest-" + memberId
                Layout.fillWidth: true
                padding: 16
                RequestEntry {
                    Layout.fillWidth: true
                    memberId: mobileRequest.memberId
                    name: mobileRequest.name
                    platform: mobileRequest.platform
                }
            }
        }
    }

    // Takeover request.
    DesktopSection {
        objectName: "takeoverSection"
        Layout.fillWidth: true
        visible: requests.presenter.showTakeover
        padding: 20
        DesktopSectionHeader { Layout.fillWidth: true; title: requests.texts.takeoverTitle }
        StyledText {
            objectName: "takeoverLine"
            Layout.fillWidth: true
            text: requests.presenter.takeoverLine
            textStyle: "bodyLarge"
        }
        StyledText {
            Layout.fillWidth: true
            text: requests.mobile ? requests.texts.takeoverNoteMobile : requests.texts.takeoverNoteDesktop
            color: Theme.colors.onSurfaceVariant
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 12
            spacing: 8
            layoutDirection: requests.mobile ? Qt.RightToLeft : Qt.LeftToRight
            DesktopActionButton {
                objectName: "handOverButton"
                Layout.fillWidth: requests.mobile
                Layout.preferredWidth: requests.mobile ? 1 : -1
                filled: true
                centred: requests.mobile
                label: requests.mobile ? requests.texts.handOverMobile : requests.texts.handOverDesktop
                iconName: "swap_horiz"
                run: function() { requests.presenter.approveTakeover() }
            }
            DesktopActionButton {
                objectName: "rejectTakeoverButton"
                Layout.fillWidth: requests.mobile
                Layout.preferredWidth: requests.mobile ? 1 : -1
                centred: requests.mobile
                label: requests.texts.reject
                iconName: "close"
                run: function() { requests.presenter.rejectTakeover() }
            }
            Item { Layout.fillWidth: !requests.mobile; visible: !requests.mobile }
        }
    }
}
