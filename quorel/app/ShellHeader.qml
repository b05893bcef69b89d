import QtQuick
import QtQuick.Layouts
import Quorel.App

// The status header: the network and the group's state (desktop), or the brand and the state
// (mobile).
Item {
    id: header
    objectName: "shellHeader"
    property var presenter
    property bool mobile: false
    readonly property color stateColour: presenter && presenter.inGroup
                                         ? Theme.colors.primary : Theme.colors.onSurfaceVariant
    implicitHeight: 52

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: header.mobile ? 16 : 24
        anchors.rightMargin: header.mobile ? 16 : 24
        spacing: 6

        Icon {
            name: header.mobile ? "graphic_eq" : "wifi"
            size: header.mobile ? 17 : 16
            color: header.mobile ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        }
        Text {
            objectName: "headerLead"
            Layout.fillWidth: true
            text: header.mobile ? "奎若" : "局域网"
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: 12
            font.weight: header.mobile ? Font.DemiBold : Font.Normal
            color: Theme.colors.onSurfaceVariant
        }
        Spinner {
            objectName: "headerSpinner"
            visible: header.presenter && header.presenter.statusBusy
            running: visible
            size: 10
            color: header.stateColour
        }
        Rectangle {
            objectName: "headerDot"
            visible: !(header.presenter && header.presenter.statusBusy)
            width: header.mobile ? 5 : 6
            height: width
            radius: width / 2
            color: header.stateColour
        }
        Text {
            objectName: "headerStatus"
            text: header.presenter ? header.presenter.statusText : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: header.stateColour
        }
    }
}
