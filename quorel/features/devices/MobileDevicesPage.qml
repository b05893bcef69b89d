import QtQuick
import QtQuick.Layouts
import Quorel.App

// The mobile form, one column: heading, overview, confirmation and requests; then outside a
// group the nearby groups and this device's output, in a group the members, the addresses,
// the nearby groups and the group actions.
ColumnLayout {
    id: mobile
    objectName: "mobileDevices"
    property var presenter
    signal joinByAddress()
    readonly property var texts: presenter.texts
    spacing: 16

    PageHeading {
        Layout.fillWidth: true
        title: mobile.texts.pageTitle
    }
    MobileSection {
        objectName: "overviewSection"
        Layout.fillWidth: true
        padding: 20
        DevicesOverview { Layout.fillWidth: true; presenter: mobile.presenter; mobile: true }
    }
    DevicesRequests { Layout.fillWidth: true; presenter: mobile.presenter; mobile: true }

    // Outside a group.
    MobileSection {
        objectName: "nearbySection"
        Layout.fillWidth: true
        visible: !mobile.presenter.inGroup
        padding: 18
        DevicesNearbyList {
            Layout.fillWidth: true
            presenter: mobile.presenter
            rowIcons: true
            fullWidthButtons: true
            onJoinByAddress: mobile.joinByAddress()
        }
    }
    MobileDisclosure {
        objectName: "localOutputSection"
        Layout.fillWidth: true
        visible: !mobile.presenter.inGroup
        title: mobile.texts.localOutputTitle
        icon: "volume_up"
        summary: mobile.presenter.localOutputSummary
        storageKey: mobile.texts.localOutputKeyMobile
        DevicesMemberList { Layout.fillWidth: true; presenter: mobile.presenter }
    }

    // In a group.
    MobileSectionHeader {
        Layout.fillWidth: true
        visible: mobile.presenter.inGroup
        title: mobile.texts.membersTitle
        trailing: Component {
            StyledText {
                objectName: "membersTrailing"
                text: mobile.presenter.membersTrailing
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
    MobileSection {
        objectName: "membersSection"
        Layout.fillWidth: true
        visible: mobile.presenter.inGroup
        padding: 16
        DevicesMemberList { Layout.fillWidth: true; presenter: mobile.presenter }
    }
    MobileDisclosure {
        objectName: "addressesSection"
        Layout.fillWidth: true
        visible: mobile.presenter.isMaster
        title: mobile.texts.addressesTitle
        icon: "link"
        summary: mobile.presenter.addressNote
        storageKey: mobile.texts.addressesKeyMobile
        DevicesAddressList { Layout.fillWidth: true; presenter: mobile.presenter }
    }
    MobileDisclosure {
        objectName: "nearbyDisclosure"
        Layout.fillWidth: true
        visible: mobile.presenter.inGroup
        title: mobile.texts.nearbyTitle
        icon: "radar"
        storageKey: mobile.texts.nearbyKeyMobile
        DevicesNearbyList {
            Layout.fillWidth: true
            presenter: mobile.presenter
            heading: mobile.texts.nearbyInnerTitle
            rowIcons: true
        }
    }
    DevicesGroupActions {
        Layout.fillWidth: true
        visible: mobile.presenter.inGroup
        presenter: mobile.presenter
        mobile: true
    }
}
