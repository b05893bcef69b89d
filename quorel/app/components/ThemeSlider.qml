import QtQuick
import QtQuick.Controls
import Quorel.App

// A slider in the theme's colours: the part before the thumb and the thumb in the primary colour
// (the outline colour while disabled), the rest of the track the primary colour faintly. Drawn
// here, so that no accent of the style's own shows.
Slider {
    id: slider
    implicitHeight: 28
    background: Rectangle {
        objectName: "sliderTrack"
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: slider.availableWidth
        height: 4
        radius: 2
        color: Theme.colors.sliderTrack
        Rectangle {
            objectName: "sliderFill"
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: slider.enabled ? Theme.colors.primary : Theme.colors.outline
        }
    }
    handle: Rectangle {
        objectName: "sliderThumb"
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: 16
        height: 16
        radius: 8
        color: slider.enabled ? Theme.colors.primary : Theme.colors.outline
        // A halo while dragged.
        Rectangle {
            anchors.centerIn: parent
            width: 32
            height: 32
            radius: 16
            visible: slider.pressed
            color: Theme.colors.primary
            opacity: 0.12
        }
    }
}
