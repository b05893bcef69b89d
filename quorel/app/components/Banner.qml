import QtQuick
import QtQuick.Layouts
import Quorel.App

// A notice across the width in the primary-container colours with an information icon (17).
Rectangle {
    id: banner
    property string text
    property string icon: "info"

    radius: 12
    color: Theme.colors.primaryContainer
    implicitHeight: row.implicitHeight + 24
    implicitWidth: row.implicitWidth + 28

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 10
        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            name: banner.icon
            size: 17
            color: Theme.colors.onPrimaryContainer
        }
        StyledText {
            objectName: "bannerText"
            Layout.fillWidth: true
            color: Theme.colors.onPrimaryContainer
            text: banner.text
        }
    }
}
