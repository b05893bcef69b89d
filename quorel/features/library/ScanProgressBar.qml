import QtQuick
import Quorel.App

// A thin progress bar: `value` 0..1, or a moving segment while `indeterminate`.
Rectangle {
    id: bar
    property real value: 0
    property bool indeterminate: false

    implicitHeight: 4
    radius: 2
    color: Theme.colors.primaryContainer
    clip: true
    Rectangle {
        id: fill
        height: parent.height
        radius: 2
        color: Theme.colors.primary
        width: bar.indeterminate ? bar.width * 0.3 : bar.width * Math.max(0, Math.min(1, bar.value))
        x: 0
        SequentialAnimation on x {
            running: bar.indeterminate && bar.visible
            loops: Animation.Infinite
            NumberAnimation { from: -bar.width * 0.3; to: bar.width; duration: 1200 }
        }
    }
}
