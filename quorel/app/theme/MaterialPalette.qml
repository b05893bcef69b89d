import QtQuick
import QtQuick.Controls.Material
import Quorel.App

// The theme's colours as the Material style's palette. Qt's stock controls and dialogs (the file
// and folder pickers, switches, progress bars) take their colours from Material's attached
// properties, which a window hands down to every item and popup in it; this sets them on
// `window` from the theme and follows every theme change. One per window.
Item {
    id: palette
    property var window: null
    readonly property bool active: window !== null && window !== undefined
    visible: false

    Binding {
        when: palette.active
        target: palette.window
        property: "Material.theme"
        value: Theme.dark ? Material.Dark : Material.Light
    }
    Binding {
        when: palette.active
        target: palette.window
        property: "Material.accent"
        value: Theme.colors.primary
    }
    Binding {
        when: palette.active
        target: palette.window
        property: "Material.primary"
        value: Theme.colors.primary
    }
    Binding {
        when: palette.active
        target: palette.window
        property: "Material.foreground"
        value: Theme.colors.onSurface
    }
    // Dialogs and menus of the style are drawn on this.
    Binding {
        when: palette.active
        target: palette.window
        property: "Material.background"
        value: Theme.colors.surfaceContainerHigh
    }
}
