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

    // The mobile form (MobileDisclosure, or a page that switches form by width): corners of 20,
    // leading icon 21, a 13-point summary, the title in the on-surface colour in both states and
    // the icons in the muted colour.
    property bool mobile: false
    radius: mobile ? 20 : 18
    property real leadingIconSize: mobile ? 21 : 20
    readonly property real bodyInset: 16
    property int summaryPixelSize: mobile ? 13 : 14
    property color titleColor: expanded && !mobile ? Theme.colors.primary : Theme.colors.onSurface
    property color expandIconColor: expanded && !mobile ? Theme.colors.primary : Theme.colors.onSurfaceVariant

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
            // Placed by hand: in a row layout the wrapping title and summary change their height
            // with the width the layout gives them, and the layout polishes in a loop.
            Icon {
                id: leadingIcon
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                name: disclosure.icon
                size: disclosure.leadingIconSize
                color: disclosure.expandIconColor
                visible: disclosure.icon.length > 0
            }
            Column {
                id: tileRow
                x: leadingIcon.visible ? leadingIcon.x + leadingIcon.width + 16 : 16
                width: expandIcon.x - 16 - x
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                StyledText {
                    objectName: "disclosureTitle"
                    width: parent.width
                    textStyle: "titleMedium"
                    color: disclosure.titleColor
                    text: disclosure.title
                }
                StyledText {
                    width: parent.width
                    visible: disclosure.summary.length > 0
                    font.pixelSize: disclosure.summaryPixelSize
                    lineHeight: disclosure.summaryPixelSize * 1.4
                    color: Theme.colors.onSurfaceVariant
                    text: disclosure.summary
                }
            }
            // Two glyphs rather than one turned over: the software renderer cuts a rotated glyph.
            Icon {
                id: expandIcon
                objectName: "disclosureExpandIcon"
                x: tile.width - 16 - width
                anchors.verticalCenter: parent.verticalCenter
                name: disclosure.expanded ? "expand_less" : "expand_more"
                size: 24
                color: disclosure.expandIconColor
            }
        },
        // Inside the card: set in as far as the tile's icon, with room below the last child.
        ColumnLayout {
            id: body
            objectName: "disclosureBody"
            Layout.fillWidth: true
            Layout.leftMargin: disclosure.bodyInset
            Layout.rightMargin: disclosure.bodyInset
            Layout.bottomMargin: disclosure.bodyInset
            visible: disclosure.expanded
            spacing: 8
        }
    ]
}
