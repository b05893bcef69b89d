import QtQuick
import QtQuick.Layouts
import Quorel.App

// The desktop form: heading, then the name and appearance sections beside the information and
// about sections (stacked when narrow).
ColumnLayout {
    id: desktop
    objectName: "desktopSettings"
    property var presenter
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
                spacing: 24
                DesktopSection {
                    id: nameSection
                    objectName: "nameSection"
                    // Read textScale here so the binding follows it too.
                    readonly property bool beside: desktop.presenter.textScale > 0
                                                   && desktop.presenter.buttonBesideField(width)
                    Layout.fillWidth: true
                    padding: 20
                    DesktopSectionHeader {
                        Layout.fillWidth: true
                        title: desktop.texts.nameTitle
                    }
                    GridLayout {
                        objectName: "nameRow"
                        Layout.fillWidth: true
                        columns: nameSection.beside ? 2 : 1
                        columnSpacing: 12
                        rowSpacing: 12
                        SettingsNameField {
                            Layout.fillWidth: true
                            presenter: desktop.presenter
                            hint: desktop.texts.desktopNameHint
                        }
                        DesktopActionButton {
                            objectName: "saveNameButton"
                            label: desktop.texts.saveName
                            iconName: "check"
                            run: function() { desktop.presenter.saveName() }
                        }
                    }
                }
                DesktopSection {
                    objectName: "appearanceSection"
                    Layout.fillWidth: true
                    padding: 20
                    DesktopSectionHeader {
                        Layout.fillWidth: true
                        title: desktop.texts.appearanceTitle
                    }
                    SegmentedControl {
                        objectName: "themeSegments"
                        Layout.fillWidth: true
                        minimumHeight: 44
                        segments: desktop.presenter.themeModes
                        selected: desktop.presenter.themeMode
                        selectedColor: Theme.colors.primaryContainer
                        selectedTextColor: Theme.colors.onPrimaryContainer
                        unselectedColor: Theme.colors.surfaceContainerLow
                        borderWidth: 0
                        onChosen: (value) => desktop.presenter.chooseTheme(value)
                    }
                    ThemeColorPicker {
                        objectName: "accentPicker"
                        Layout.fillWidth: true
                        Layout.topMargin: 20
                        selected: desktop.presenter.accent
                        onChosen: (accent) => desktop.presenter.chooseAccent(accent)
                    }
                }
            }
        }
        secondary: Component {
            ColumnLayout {
                spacing: 24
                DesktopDisclosure {
                    objectName: "informationDisclosure"
                    Layout.fillWidth: true
                    title: desktop.texts.informationTitle
                    icon: "tune"
                    storageKey: desktop.texts.desktopInformationKey
                    SettingsInformation {
                        Layout.fillWidth: true
                        presenter: desktop.presenter
                    }
                }
                DesktopSection {
                    objectName: "aboutSection"
                    Layout.fillWidth: true
                    padding: 20
                    DesktopSectionHeader {
                        Layout.fillWidth: true
                        title: desktop.texts.aboutTitle
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 14
                        Rectangle {
                            objectName: "aboutTile"
                            implicitWidth: 42
                            implicitHeight: 42
                            radius: 12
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
                                text: desktop.texts.productName
                            }
                            StyledText {
                                Layout.fillWidth: true
                                font.pixelSize: 12
                                lineHeight: 12 * 1.5
                                color: Theme.colors.onSurfaceVariant
                                text: desktop.texts.platforms
                            }
                        }
                    }
                    StyledText {
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        font.pixelSize: 13
                        lineHeight: 13 * 1.5
                        color: Theme.colors.onSurfaceVariant
                        text: desktop.texts.tagline
                    }
                }
            }
        }
    }
}
