import QtQml
import Quorel.App

// Keeps a page's scroll position under its key. A page lays out over a few frames (and a list
// may move back to its start when its rows arrive), so the kept position is held for a short
// settling time; after that, or as soon as the user scrolls, every move is stored.
QtObject {
    id: kept
    property var flickable: null
    property string key: ""
    // Answers the key of the page shown now: a page on its way out stores nothing.
    property var shownKey: function () { return kept.key }
    property real target: 0
    property bool settling: false
    readonly property bool tracking: key !== "" && !settling

    function start(newKey) {
        key = newKey
        target = Math.max(0, Number(ViewState.value(key + "/scroll", 0)) || 0)
        settling = true
        settle.restart()
        apply()
    }
    function stop() {
        settle.stop()
        settling = false
        key = ""
    }
    function apply() {
        if (!flickable || key === "")
            return
        const room = Math.max(0, flickable.contentHeight - flickable.height)
        const wanted = flickable.originY + Math.min(target, room)
        if (Math.abs(flickable.contentY - wanted) > 0.5)
            flickable.contentY = wanted
    }

    property Timer settle: Timer {
        interval: 300
        onTriggered: kept.settling = false
    }
    property Connections watcher: Connections {
        target: kept.flickable
        function onContentHeightChanged() { if (kept.settling) kept.apply() }
        function onOriginYChanged() { if (kept.settling) kept.apply() }
        function onHeightChanged() { if (kept.settling) kept.apply() }
        function onMovementStarted() { kept.settle.stop(); kept.settling = false }
        function onContentYChanged() {
            if (kept.settling)
                Qt.callLater(kept.apply)
            else if (kept.tracking && kept.key === kept.shownKey())
                ViewState.setValue(kept.key + "/scroll", kept.flickable.contentY - kept.flickable.originY)
        }
    }
}
