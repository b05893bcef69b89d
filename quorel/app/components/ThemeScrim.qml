import QtQuick
import Quorel.App

// What a modal popup lays over the window: the theme's scrim at 32 % in both themes (the style's
// own dim is a light grey, which washes a dark page out).
Rectangle {
    color: Qt.rgba(Theme.colors.scrim.r, Theme.colors.scrim.g, Theme.colors.scrim.b, 0.32)
    Behavior on opacity { NumberAnimation { duration: 150 } }
}
