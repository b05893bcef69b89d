import QtQuick
import QtQuick.Layouts
import Quorel.App

// A collapsible section. It starts collapsed and keeps its expanded state under `storageKey`
// (children keep theirs under keys of their own), so a page shown again restores it.
DesktopSection {
    id: disclosure
    property string title
    property string storageKey
    property string summary
    property string icon
    property bool expanded: false
    default property alias details: body.data

    // Overridden by the mobile form.
    property real leadingIconSize: 20
    property int summaryPixelSize: 14
    property color titleColor: expanded ? Theme.colors.primary : Theme.colors.onSurface
    property color expandIconColor: expanded ? Theme.colors.primary : Theme.colors.onSurfaceVariant

    function toggle() {
        expanded = !expanded
        ViewState.setExpanded(storageKey, expanded)
    }

    Component.onCompleted: expanded = ViewState.expanded(storageKey)

    padding: 0

    // Given as content, so that the default property above receives only the caller's children.
    content: [
        Item {
            id: tile
            objectName: "disclosureTile"
            Layout.fillWidth: true
            implicitHeight: Math.max(disclosure.summary.length > 0 ? 72 : 56, tileRow.implicitHeight + 16)

            Accessible.role: Accessible.Button
            Accessible.name: disclosure.title
            Accessible.onPressAction: disclosure.toggle()

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: disclosure.toggle()
            }
            RowLayout {
                id: tileRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 16

                Icon {
                    name: disclosure.icon
                    size: disclosure.leadingIconSize
                    color: disclosure.expandIconColor
                    visible: disclosure.icon.length > 0
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    StyledText {
                        Layout.fillWidth: true
                        textStyle: "titleMedium"
                        color: disclosure.titleColor
                        text: disclosure.title
                    }
                    StyledText {
                        Layout.fillWidth: true
                        visible: disclosure.summary.length > 0
                        font.pixelSize: disclosure.summaryPixelSize
                        lineHeight: disclosure.summaryPixelSize * 1.4
                        color: Theme.colors.onSurfaceVariant
                        text: disclosure.summary
                    }
                }
                Icon {
                    objectName: "disclosureExpandIcon"
                    name: "expand_more"
                    size: 24
                    color: disclosure.expandIconColor
                    rotation: disclosure.expanded ? 180 : 0
                    Behavior on rotation { NumberAnimation { duration: 200 } }
                }
            }
        },
        ColumnLayout {
            id: body
            objectName: "disclosureBody"
            Layout.fillWidth: true
            visible: disclosure.expanded
            spacing: 0
        }
    ]
}
