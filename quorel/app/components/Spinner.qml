import QtQuick
import Quorel.App

// A busy indicator drawn by us: the style's own is not reliable under the software renderer.
Item {
    id: spinner
    property real size: 24
    property color color: Theme.colors.primary
    property bool running: true

    implicitWidth: size
    implicitHeight: size
    visible: running
    Accessible.role: Accessible.Animation

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const line = Math.max(2, spinner.size / 10)
            ctx.lineWidth = line
            ctx.lineCap = "round"
            ctx.strokeStyle = spinner.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, (Math.min(width, height) - line) / 2, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        Connections {
            target: spinner
            function onColorChanged() { arc.requestPaint() }
            function onSizeChanged() { arc.requestPaint() }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
}
