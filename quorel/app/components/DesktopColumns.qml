import QtQuick
import QtQuick.Layouts
import Quorel.App

// Two columns side by side from `breakpoint` wide (the secondary exactly `secondaryWidth`), else
// stacked at full width; 24 between them either way.
GridLayout {
    id: columns
    property Component primary: null
    property Component secondary: null
    property real secondaryWidth: Ui.sideColumnWidth
    property real breakpoint: Ui.layoutBreakpoint
    readonly property bool sideBySide: Ui.columnsSideBySide(width, breakpoint)

    columns: sideBySide ? 2 : 1
    columnSpacing: Ui.columnGap
    rowSpacing: Ui.columnGap

    Loader {
        objectName: "primaryColumn"
        sourceComponent: columns.primary
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
    }
    Loader {
        objectName: "secondaryColumn"
        sourceComponent: columns.secondary
        Layout.fillWidth: !columns.sideBySide
        Layout.preferredWidth: columns.sideBySide ? columns.secondaryWidth : -1
        Layout.maximumWidth: columns.sideBySide ? columns.secondaryWidth : Number.POSITIVE_INFINITY
        Layout.alignment: Qt.AlignTop
    }
}
