import QtQuick
import QtQuick.Layouts
import Quorel.App

// The session's error (it wins) or notice, at most three lines, with a close button.
Rectangle {
    id: banner
    objectName: "shellBanner"
    property var presenter
    property bool mobile: false
    readonly property bool isError: presenter && presenter.bannerKind === "error"
    visible: presenter && presenter.bannerKind !== ""
    implicitHeight: visible ? row.implicitHeight + 20 : 0
    radius: mobile ? 0 : 12
    color: isError ? Theme.colors.errorContainer : Theme.colors.primaryContainer
    readonly property color foreground: isError ? Theme.colors.onErrorContainer
                                                : Theme.colors.onPrimaryContainer

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        spacing: 10
        Icon {
            Layout.alignment: Qt.AlignVCenter
            name: banner.isError ? "error" : "info"
            size: 17
            color: banner.foreground
        }
        Text {
            objectName: "shellBannerText"
            Layout.fillWidth: true
            text: banner.presenter ? banner.presenter.bannerText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: 12
            color: banner.foreground
        }
        Rectangle {
            objectName: "shellBannerClose"
            width: 32
            height: 32
            radius: 16
            color: closeArea.containsMouse ? Qt.rgba(banner.foreground.r, banner.foreground.g,
                                                     banner.foreground.b, 0.08) : "transparent"
            Accessible.name: "关闭提示"
            Icon {
                anchors.centerIn: parent
                name: "close"
                size: 16
                color: banner.foreground
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: banner.presenter.clearNotice()
            }
            Rectangle {
                objectName: "shellBannerTooltip"
                visible: closeArea.containsMouse
                anchors.bottom: parent.top
                anchors.right: parent.right
                anchors.bottomMargin: 4
                width: tip.implicitWidth + 16
                height: tip.implicitHeight + 8
                radius: 6
                color: Theme.colors.inverseSurface !== undefined ? Theme.colors.inverseSurface : "#333333"
                Text {
                    id: tip
                    anchors.centerIn: parent
                    text: "关闭提示"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.colors.inverseOnSurface !== undefined ? Theme.colors.inverseOnSurface : "white"
                }
            }
        }
    }
}
