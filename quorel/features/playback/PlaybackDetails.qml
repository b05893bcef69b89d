import QtQuick
import QtQuick.Layouts
import Quorel.App

// The members with their readiness, and the two diagnostic values of the local engine.
ColumnLayout {
    id: details
    property var presenter
    property bool mobile: false
    readonly property var texts: presenter.texts
    readonly property var surface: presenter.surface
    spacing: 12

    DesktopDisclosure {
        objectName: "membersDisclosure"
        Layout.fillWidth: true
        title: details.texts.devicesTitle
        icon: "speaker_group"
        summary: details.presenter.devicesSummary
        storageKey: details.mobile ? details.texts.membersKeyMobile : details.texts.membersKeyDesktop
        mobile: details.mobile
        Repeater {
            model: details.surface ? details.surface.members : null
            delegate: RowLayout {
                id: memberRow
                required property string memberId
                required property string name
                required property string platform
                readonly property var badge: (details.presenter.revision, details.presenter.memberBadge(memberId))
                objectName: "playbackMember-" + memberId
                Layout.fillWidth: true
                spacing: 12
                Icon {
                    name: details.presenter.platformIcon(memberRow.platform)
                    size: 22
                    color: Theme.colors.primary
                }
                StyledText {
                    objectName: "playbackMemberName"
                    Layout.fillWidth: true
                    text: memberRow.name
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                StatusBadge {
                    objectName: "readinessBadge"
                    label: memberRow.badge.label
                    attention: memberRow.badge.attention
                }
            }
        }
    }
    DesktopDisclosure {
        objectName: "diagnosticsDisclosure"
        Layout.fillWidth: true
        title: details.texts.diagnosticsTitle
        icon: "tune"
        storageKey: details.mobile ? details.texts.diagnosticsKeyMobile : details.texts.diagnosticsKeyDesktop
        mobile: details.mobile
        RowLayout {
            Layout.fillWidth: true
            StyledText { Layout.fillWidth: true; text: details.texts.bufferLabel }
            StyledText { objectName: "bufferValue"; text: details.presenter.bufferText }
        }
        RowLayout {
            Layout.fillWidth: true
            StyledText { Layout.fillWidth: true; text: details.texts.rttLabel }
            StyledText { objectName: "rttValue"; text: details.presenter.rttText }
        }
        StyledText {
            Layout.fillWidth: true
            text: details.texts.diagnosticsNote
            font.pixelSize: 12
            color: Theme.colors.onSurfaceVariant
        }
    }
}
