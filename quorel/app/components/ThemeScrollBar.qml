import QtQuick
import QtQuick.Controls
import Quorel.App

// A vertical scroll bar in the theme's form: on the desktop 5 thick with rounded ends and a
// thumb in the muted colour at 25 %, shown whenever the content is longer than the view; on
// mobile a thinner thumb that shows while the content moves.
ScrollBar {
    id: bar
    readonly property real thickness: Theme.metrics.scrollBarThickness > 0
                                      ? Theme.metrics.scrollBarThickness : 4
    readonly property bool desktop: !Theme.mobile
    // Shown only when the content is longer than the view (the style's own rule would also show
    // a full-length thumb over content that fits).
    policy: ScrollBar.AlwaysOn
    visible: size < 1
    padding: 2
    minimumSize: 0.08
    contentItem: Rectangle {
        objectName: "scrollThumb"
        implicitWidth: bar.thickness
        implicitHeight: bar.thickness
        // Fully rounded ends (a radius above half the thickness is drawn as half).
        radius: Theme.metrics.scrollBarRadius > 0 ? Theme.metrics.scrollBarRadius : width / 2
        color: Theme.colors.scrollThumb
        // The desktop thumb stays; the mobile one shows while the content moves.
        opacity: bar.desktop || bar.active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
    background: Item {
        implicitWidth: bar.thickness
    }
}
