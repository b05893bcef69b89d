import QtQuick
import Quorel.App

// The mobile disclosure: corners of 20, leading icon 21, a 13-point muted summary, the title in
// the on-surface colour in both states and the expand icon in the muted colour.
DesktopDisclosure {
    mobile: true
}
