import QtQuick

// The mobile section header: a gap of 8 before the trailing view, 12 below, set in by 3.
DesktopSectionHeader {
    trailingGap: 8
    spaceBelow: 12
    inset: 3
}
