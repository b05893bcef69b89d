import QtQuick
import QtQuick.Controls

// Placeholder root until the bootstrap's screens arrive.
Rectangle {
    id: root
    objectName: "quorelRoot"
    color: "#F2F3F5"

    Label {
        objectName: "quorelRootTitle"
        anchors.centerIn: parent
        text: "奎若"
        textFormat: Text.PlainText
        font.pixelSize: 26
        font.bold: true
        color: "#202124"
    }
}
