import QtQuick
import QtQuick.Controls
import Quorel.App

// A tooltip whose text is plain text (the style's own label would read it as rich text).
ToolTip {
    id: tip
    delay: 600
    contentItem: Text {
        objectName: "toolTipText"
        textFormat: Text.PlainText
        text: tip.text
        color: Theme.colors.surface
        font.pixelSize: 12
    }
    background: Rectangle {
        radius: 4
        color: Theme.colors.onSurface
        opacity: 0.92
    }
}
