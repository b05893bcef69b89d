import QtQuick
import QtQuick.Layouts
import Quorel.App

// The desktop form: heading, then overview, confirmation, requests and members beside the
// addresses, nearby groups and group actions (stacked when narrow).
ColumnLayout {
    id: desktop
    objectName: "desktopDevices"
    property var presenter
    signal joinByAddress()
    readonly property var texts: presenter.texts
    spacing: 24

    PageHeading {
        Layout.fillWidth: true
        title: desktop.texts.pageTitle
    }
    DesktopColumns {
        Layout.fillWidth: true
        primary: Component {
            ColumnLayout {
                spacing: 16
                DesktopSection {
                    objectName: "overviewSection"
                    Layout.fillWidth: true
                    padding: 24
                    DevicesOverview { Layout.fillWidth: true; presenter: desktop.presenter }
                }
                DevicesRequests { Layout.fillWidth: true; presenter: desktop.presenter }
                DesktopDisclosure {
                    objectName: "localOutputSection"
                    Layout.fillWidth: true
                    visible: !desktop.presenter.inGroup
                    title: desktop.texts.localOutputTitle
                    icon: "volume_up"
                    summary: desktop.presenter.localOutputSummary
                    storageKey: desktop.texts.localOutputKeyDesktop
                    DevicesMemberList { Layout.fillWidth: true; presenter: desktop.presenter }
                }
                DesktopSection {
                    objectName: "membersSection"
                    Layout.fillWidth: true
                    visible: desktop.presenter.inGroup
                    padding: 20
                    DesktopSectionHeader {
                        Layout.fillWidth: true
                        title: desktop.texts.membersTitle
                        trailing: Component {
                            StyledText {
                                objectName: "membersTrailing"
                                text: desktop.presenter.membersTrailing
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                    }
                    DevicesMemberList { Layout.fillWidth: true; presenter: desktop.presenter }
                }
            }
        }
        secondary: Component {
            ColumnLayout {
                spacing: 16
                DesktopSection {
                    objectName: "addressesSection"
                    Layout.fillWidth: true
                    visible: desktop.presenter.isMaster
                    padding: 20
                    DesktopSectionHeader { Layout.fillWidth: true; title: desktop.texts.addressesTitle }
                    DevicesAddressList { Layout.fillWidth: true; presenter: desktop.presenter }
                    StyledText {
                        objectName: "addressNote"
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        text: desktop.presenter.addressNote
                        textStyle: "bodySmall"
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                DesktopSection {
                    objectName: "nearbySection"
                    Layout.fillWidth: true
                    visible: !desktop.presenter.inGroup
                    padding: 20
                    DevicesNearbyList {
                        Layout.fillWidth: true
                        presenter: desktop.presenter
                        onJoinByAddress: desktop.joinByAddress()
                    }
                }
                DesktopDisclosure {
                    objectName: "nearbyDisclosure"
                    Layout.fillWidth: true
                    visible: desktop.presenter.inGroup
                    title: desktop.texts.nearbyTitle
                    icon: "radar"
                    storageKey: desktop.texts.nearbyKeyDesktop
                    DevicesNearbyList {
                        Layout.fillWidth: true
                        presenter: desktop.presenter
                        showHeading: false
                    }
                }
                DevicesGroupActions {
                    Layout.fillWidth: true
                    visible: desktop.presenter.inGroup
                    presenter: desktop.presenter
                }
            }
        }
    }
}
