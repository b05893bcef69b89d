import QtQuick
import Quorel.App

// Shown for a page whose screen is not part of this build.
Item {
    objectName: "shellStandInPage"
    implicitHeight: 120
    PageHeading {
        anchors.left: parent.left
        anchors.right: parent.right
        title: "奎若"
    }
}
