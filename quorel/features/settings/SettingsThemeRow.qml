import QtQuick
import QtQuick.Layouts
import Quorel.App

// One theme-mode row of the mobile page: icon, label, and a check mark on the selected mode.
Item {
    id: row
    property var presenter
    property string mode
    property string label
    property string iconName
    readonly property bool selected: presenter ? presenter.themeMode === mode : false

    objectName: "themeRow-" + mode
    implicitHeight: 52
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: if (presenter) presenter.chooseTheme(mode)

    MouseArea {
        anchors.fill: parent
        onClicked: if (row.presenter) row.presenter.chooseTheme(row.mode)
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 14
        Icon {
            name: row.iconName
            size: 21
            color: Theme.colors.onSurfaceVariant
        }
        StyledText {
            Layout.fillWidth: true
            textStyle: "bodyLarge"
            text: row.label
        }
        Icon {
            objectName: "themeRowCheck"
            name: "check"
            size: 21
            color: Theme.colors.primary
            visible: row.selected
        }
    }
}
