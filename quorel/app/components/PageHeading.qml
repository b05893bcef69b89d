import QtQuick
import QtQuick.Layouts
import Quorel.App

// A page's title with an optional action: one row from 500 wide, else the action under it.
GridLayout {
    id: heading
    property string title
    property Component action: null
    readonly property bool oneRow: Ui.headingInOneRow(width)

    columns: oneRow ? 2 : 1
    columnSpacing: 20
    rowSpacing: 18

    StyledText {
        objectName: "pageHeadingTitle"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        textStyle: "headlineMedium"
        text: heading.title
    }
    Loader {
        objectName: "pageHeadingAction"
        active: heading.action !== null
        visible: active
        sourceComponent: heading.action
        Layout.alignment: heading.oneRow ? Qt.AlignVCenter : Qt.AlignLeft
    }
}
