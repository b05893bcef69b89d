import QtQuick
import Quorel.App

// The mobile action button: icon 19, a centred 14-point semi-bold label, at least 48 high,
// corners of 13.
DesktopActionButton {
    iconSize: 19
    minimumHeight: 48
    cornerRadius: 13
    labelPixelSize: 14
    centred: true
}
