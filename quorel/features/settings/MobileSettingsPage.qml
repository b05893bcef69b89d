import QtQuick
import QtQuick.Layouts
import Quorel.App

// The mobile form: one column of sections.
ColumnLayout {
    id: mobile
    objectName: "mobileSettings"
    property var presenter
    readonly property var texts: presenter.texts
    spacing: 0

    PageHeading {
        Layout.fillWidth: true
        Layout.bottomMargin: 20
        title: mobile.texts.pageTitle
    }
    MobileSectionHeader {
        Layout.fillWidth: true
        title: mobile.texts.nameTitle
        trailingGap: 8
        spaceBelow: 12
        inset: 3
    }
    MobileSection {
        objectName: "nameSection"
        Layout.fillWidth: true
        padding: 16
        SettingsNameField {
            Layout.fillWidth: true
            presenter: mobile.presenter
            hint: mobile.texts.mobileNameHint
        }
        MobileActionButton {
            objectName: "saveNameButton"
            Layout.fillWidth: true
            Layout.topMargin: 12
            label: mobile.texts.saveName
            iconName: "check"
            run: function() { mobile.presenter.saveName() }
        }
    }
    MobileSectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 24
        title: mobile.texts.appearanceTitle
        trailingGap: 8
        spaceBelow: 12
        inset: 3
    }
    MobileSection {
        objectName: "appearanceSection"
        Layout.fillWidth: true
        padding: 0
        Repeater {
            model: mobile.presenter.themeModes
            delegate: ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Rectangle {
                    visible: index > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 51
                    implicitHeight: 1
                    color: Theme.colors.outlineVariant
                }
                SettingsThemeRow {
                    Layout.fillWidth: true
                    presenter: mobile.presenter
                    mode: modelData.value
                    label: modelData.label
                    iconName: modelData.icon
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.colors.outlineVariant
        }
        ThemeColorPicker {
            objectName: "accentPicker"
            Layout.fillWidth: true
            Layout.margins: 16
            selected: mobile.presenter.accent
            onChosen: (accent) => mobile.presenter.chooseAccent(accent)
        }
    }
    MobileDisclosure {
        objectName: "informationDisclosure"
        Layout.fillWidth: true
        Layout.topMargin: 24
        title: mobile.texts.informationTitle
        icon: "tune"
        storageKey: mobile.texts.mobileInformationKey
        SettingsInformation {
            Layout.fillWidth: true
            presenter: mobile.presenter
        }
    }
    MobileSectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 24
        title: mobile.texts.aboutTitle
        trailingGap: 8
        spaceBelow: 12
        inset: 3
    }
    MobileSection {
        objectName: "aboutSection"
        Layout.fillWidth: true
        padding: 16
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                objectName: "aboutTile"
                implicitWidth: 44
                implicitHeight: 44
                radius: 13
                color: Theme.colors.primaryContainer
                Icon {
                    anchors.centerIn: parent
                    name: "graphic_eq"
                    size: 24
                    color: Theme.colors.primary
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                StyledText {
                    Layout.fillWidth: true
                    textStyle: "titleMedium"
                    text: mobile.texts.productName
                }
                StyledText {
                    Layout.fillWidth: true
                    font.pixelSize: 13
                    lineHeight: 13 * 1.5
                    color: Theme.colors.onSurfaceVariant
                    text: mobile.texts.platforms
                }
                StyledText {
                    Layout.fillWidth: true
                    font.pixelSize: 13
                    lineHeight: 13 * 1.5
                    color: Theme.colors.onSurfaceVariant
                    text: mobile.texts.tagline
                }
            }
        }
    }
}
