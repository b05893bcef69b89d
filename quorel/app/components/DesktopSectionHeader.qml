import QtQuick
import QtQuick.Layouts
import Quorel.App

// A section's title row with an optional trailing view, and 16 of space below it.
Item {
    id: header
    property string title
    property Component trailing: null
    property real trailingGap: 12
    property real spaceBelow: 16
    property real inset: 0

    implicitHeight: row.implicitHeight + spaceBelow

    RowLayout {
        id: row
        x: header.inset
        width: header.width - 2 * header.inset
        spacing: header.trailingGap

        StyledText {
            Layout.fillWidth: true
            textStyle: "titleMedium"
            text: header.title
        }
        Loader {
            active: header.trailing !== null
            visible: active
            sourceComponent: header.trailing
        }
    }
}
