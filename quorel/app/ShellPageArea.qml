import QtQuick
import QtQuick.Controls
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
        contentHeight: pageHolder.height + 2 * Ui.pageTopMargin(area.mobile)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemeScrollBar { objectName: "pageScrollBar" }

        ShellKeptScroll { id: columnScroll; flickable: column; shownKey: area.shownKey }

        Item {
            id: pageHolder
            x: Ui.pageContentX(column.width, area.mobile)
            y: Ui.pageTopMargin(area.mobile)
            width: Ui.pageContentWidthIn(column.width, area.mobile)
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
