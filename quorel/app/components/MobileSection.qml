import QtQuick
import QtQuick.Layouts
import Quorel.App

// The mobile card: as DesktopSection with corners of 20.
Rectangle {
    id: section
    property real padding: 0
    default property alias content: column.data

    color: Theme.colors.surfaceContainerLowest
    radius: 20
    // Qt Quick clips to the bounding box, not the rounded corners; children keep inside the
    // padding or draw no background of their own at the corners.
    clip: true
    implicitHeight: column.implicitHeight + 2 * padding

    // Given as data, so that the default property above receives only the caller's children.
    data: [
        ColumnLayout {
            id: column
            x: section.padding
            y: section.padding
            width: section.width - 2 * section.padding
            spacing: 0
        }
    ]
}
