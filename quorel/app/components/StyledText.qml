import QtQuick
import Quorel.App

// Text in one of the theme's text styles. Always plain text: what it shows may come from a peer
// or a file, and rich text would fetch the addresses it names.
Text {
    property string textStyle: "bodyMedium"
    readonly property var styleValues: Theme.text[textStyle]

    textFormat: Text.PlainText
    color: Theme.colors.onSurface
    font.pixelSize: styleValues.pixelSize
    font.weight: styleValues.weight
    font.letterSpacing: styleValues.letterSpacing
    font.capitalization: Font.MixedCase
    lineHeightMode: Text.FixedHeight
    lineHeight: styleValues.lineHeight
    wrapMode: Text.Wrap
}
