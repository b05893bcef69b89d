import QtQuick
import Quorel.App

// The page area, keyed "page-" + the page index: switching replaces the page view. The list
// pages (library) scroll themselves, so they are not wrapped in a scrolling column, which would
// lose their list's virtualisation; the other pages sit in a scrolling column. Either way the
// scroll position is kept by key.
Item {
    id: area
    property var presenter
    property bool mobile: false
    readonly property int pageIndex: presenter ? presenter.pageIndex : 0
    readonly property string pageKey: "page-" + (presenter ? presenter.pageIndex : 0)
    readonly property bool scrollsItself: presenter ? presenter.scrollsItself(pageIndex) : false
    clip: true
    // The shown page's kept position has been restored; its moves are stored from now on.
    readonly property bool scrollSettled: scrollsItself ? listScroll.tracking : columnScroll.tracking

    // Read from the presenter itself: a loader reloads before this item's own bindings follow.
    function shownKey() {
        return "page-" + (presenter ? presenter.pageIndex : 0)
    }

    Loader {
        id: listPage
        objectName: "shellListPage"
        anchors.fill: parent
        active: area.scrollsItself
        source: active && area.presenter ? area.presenter.pageUrl(area.pageIndex) : ""
        onLoaded: {
            listScroll.flickable = item && item.list !== undefined ? item.list : null
            listScroll.start(area.shownKey())
        }
        onItemChanged: if (!item) { listScroll.stop(); listScroll.flickable = null }
        ShellKeptScroll { id: listScroll; shownKey: area.shownKey }
    }

    Flickable {
        id: column
        objectName: "shellPageColumn"
        anchors.fill: parent
        visible: !area.scrollsItself
        contentWidth: width
        contentHeight: pageHolder.height + (area.mobile ? 24 : 48)
        boundsBehavior: Flickable.StopAtBounds

        ShellKeptScroll { id: columnScroll; flickable: column; shownKey: area.shownKey }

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
                    columnScroll.stop()
                    column.contentY = 0
                    columnScroll.start(area.shownKey())
                }
                onItemChanged: if (!item) columnScroll.stop()
            }
        }
    }
}
