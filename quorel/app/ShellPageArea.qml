import QtQuick
import Quorel.App

// The page area, keyed "page-" + the page index: switching replaces the page view. The list
// pages (library) scroll themselves, so they are not wrapped in a scrolling column, which would
// lose their list's virtualisation; the other pages sit in a scrolling column whose position is
// kept by key.
Item {
    id: area
    property var presenter
    property bool mobile: false
    readonly property int pageIndex: presenter ? presenter.pageIndex : 0
    readonly property string pageKey: "page-" + pageIndex
    readonly property bool scrollsItself: presenter ? presenter.scrollsItself(pageIndex) : false
    clip: true

    Loader {
        id: listPage
        objectName: "shellListPage"
        anchors.fill: parent
        active: area.scrollsItself
        source: active && area.presenter ? area.presenter.pageUrl(area.pageIndex) : ""
    }

    Flickable {
        id: column
        objectName: "shellPageColumn"
        anchors.fill: parent
        visible: !area.scrollsItself
        contentWidth: width
        contentHeight: pageHolder.height + (area.mobile ? 24 : 48)
        boundsBehavior: Flickable.StopAtBounds
        property string key: ""

        onContentYChanged: if (key !== "" && key === area.pageKey) ViewState.setValue(key + "/scroll", contentY)

        Item {
            id: pageHolder
            x: Math.max(area.mobile ? 16 : 32, (column.width - width) / 2)
            y: area.mobile ? 12 : 24
            width: Math.min(1160, column.width - 2 * (area.mobile ? 16 : 32))
            height: columnPage.item ? Math.max(columnPage.item.implicitHeight, 0) : 0
            Loader {
                id: columnPage
                objectName: "shellColumnPage"
                width: parent.width
                active: !area.scrollsItself
                source: active && area.presenter ? area.presenter.pageUrl(area.pageIndex) : ""
                onLoaded: {
                    column.key = ""
                    column.contentY = 0
                    Qt.callLater(function () {
                        column.key = area.pageKey
                        const kept = ViewState.value(area.pageKey + "/scroll", 0)
                        column.contentY = Math.max(0, Math.min(kept, column.contentHeight - column.height))
                    })
                }
            }
        }
    }
}
