import QtQuick
import Quorel.App

// One glyph of the icon font by name (filled glyphs; the font has no outlined set).
Text {
    property string name
    property real size: 24

    textFormat: Text.PlainText
    text: Ui.icons[name] || ""
    font.family: Ui.iconFont
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    color: Theme.colors.onSurface
    Accessible.ignored: true
}
