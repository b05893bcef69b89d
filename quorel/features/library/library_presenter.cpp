/*
 * Backs the QML library page. It holds the current filter and the selection, feeds the rows model
 * and the groups model, and forwards the controller's and the preview's state as notify signals.
 * componentComplete, or a direct call to attach, supplies the inputs; _connect then wires the
 * signals that keep the properties current. User actions run as coroutines passed to
 * app::runDetached, most of them wrapped by _report so that app::reportAction shows failures
 * through the messages sink. Each of these coroutines checks a QPointer to the presenter after
 * every co_await, because the page can go away while it waits. The scan page is driven through
 * scanRoute_ between _showScanPage and scanPageFinished.
 */
#include "features/library/library_presenter.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QTimer>

#include "app/components/picker_support.h"
#include "app/components/report_action.h"
#include "app/components/shared_ui.h"
#include "app/components/transient_messages.h"
#include "data/library_controller.h"
#include "data/library_errors.h"
#include "features/library/library_row_layout.h"
#include "features/library/library_row_texts.h"
#include "preview/preview_controller.h"

namespace quorel::features::library {

using data::LibraryController;
using data::LibraryItem;

namespace {

Q_LOGGING_CATEGORY(lcLibraryPage, "quorel.library.page")

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// A completed task, returned by lambdas whose presenter or controller is gone or whose work ran
// synchronously.
QCoro::Task<void> nothing() {
    co_return;
}

QString stateName(preview::PreviewState state) {
    switch (state) {
    case preview::PreviewState::idle:
        return QStringLiteral("idle");
    case preview::PreviewState::loading:
        return QStringLiteral("loading");
    case preview::PreviewState::paused:
        return QStringLiteral("paused");
    case preview::PreviewState::playing:
        return QStringLiteral("playing");
    case preview::PreviewState::completed:
        return QStringLiteral("completed");
    case preview::PreviewState::failed:
        return QStringLiteral("failed");
    }
    // Reached only if the state holds a value outside the listed enumerators.
    return QStringLiteral("idle");
}

// Maps the status text that the rows model sends back from QML to the enum. Text that matches none
// of the listed statuses gives nullopt.
std::optional<data::LibraryStatus> statusOf(const QString& name) {
    using data::LibraryStatus;
    for (LibraryStatus status :
         {LibraryStatus::checking, LibraryStatus::needsConversion, LibraryStatus::queued,
          LibraryStatus::converting, LibraryStatus::ready, LibraryStatus::failed,
          LibraryStatus::unavailable}) {
        const auto text = data::statusName(status);
        if (name == QLatin1String(text.data(), static_cast<qsizetype>(text.size()))) {
            return status;
        }
    }
    return std::nullopt;
}

// Every page string is looked up by key from QML. After freeze, no key can be added to the map.
QQmlPropertyMap* makeTexts(QObject* parent) {
    auto* map = new QQmlPropertyMap(parent);
    const std::initializer_list<std::pair<const char*, const char*>> entries = {
        {"pageTitle", "资源库"},
        {"addResource", "添加资源"},
        {"importingDesktop", "正在导入"},
        {"addMobile", "添加"},
        {"importingMobile", "导入中"},
        {"groupHint", "资源分组"},
        {"groupOperations", "分组操作"},
        {"searchDesktop", "搜索本机资源"},
        {"searchMobile", "搜索资源"},
        {"localPreview", "本机试听"},
        {"masterChooses", "由主控选择播放"},
        {"manage", "批量管理"},
        {"doneManaging", "完成管理"},
        {"selectAll", "全选当前列表"},
        {"emptyTitle", "收藏你的第一段声音"},
        {"emptyDesktop", "扫描本机或选择文件，加入你的音频与视频。"},
        {"emptyMobile", "轻点右上角，扫描本机或选择文件。"},
        {"emptyAction", "添加第一项资源"},
        {"noMatchTitle", "没有匹配的资源"},
        {"noMatchDesktop", "换一个分组、分类或搜索词试试。"},
        {"noMatchMobile", "换一个分类或搜索词试试。"},
        {"columnName", "名称"},
        {"columnDuration", "时长"},
        {"columnStatus", "状态"},
        {"columnActions", "操作"},
        {"itemActions", "资源操作"},
        {"play", "播放"},
        {"cancel", "取消"},
        {"inspect", "重新检测"},
        {"retry", "重试转换"},
        {"convert", "转换"},
        {"choicesTitle", "添加资源"},
        {"scanTitle", "扫描本机"},
        {"scanSubtitle", "分类查找音频与视频，勾选后加入"},
        {"pickTitle", "选择文件"},
        {"pickSubtitle", "从文件管理器手动添加"},
        {"pickerTitle", "导入音频或视频，原文件保持不变"},
        {"pickerFailed", "无法打开文件选择窗口。"},
        {"groupName", "分组名称"},
        {"save", "保存"},
        {"close", "关闭"},
        {"keep", "保留"},
        {"remove", "移除"},
        {"deleteGroup", "删除分组"},
        {"previewLoading", "正在载入试听…"},
        {"previewPrefix", "本机试听 · "},
        {"previewReplay", "重新试听"},
        {"previewResume", "继续试听"},
        {"previewPause", "暂停试听"},
        {"previewEnd", "结束试听"},
    };
    for (const auto& [key, value] : entries) {
        map->insert(QString::fromLatin1(key), u8(value));
    }
    map->freeze();
    return map;
}

} // namespace

LibraryPresenter::LibraryPresenter(QObject* parent) : QObject(parent), texts_(makeTexts(this)) {
    // The two fixed choices that come before the library's own groups in the group picker. Their
    // values match the strings that the filter functions test.
    groups_.setLeading({QVariantMap{{QStringLiteral("value"), QStringLiteral("all")},
                                    {QStringLiteral("name"), u8("全部资源")}},
                        QVariantMap{{QStringLiteral("value"), QStringLiteral("ungrouped")},
                                    {QStringLiteral("name"), u8("未分组")}}});
}

LibraryPresenter::~LibraryPresenter() {
    // An import waiting for the scan page ends without a result.
    if (scanRoute_) {
        // A coroutine waiting in _showScanPage resumes with an empty result, which it turns into
        // nullopt.
        scanRoute_->finish(QString());
    }
    for (const auto& connection : connections_) {
        QObject::disconnect(connection);
    }
}

void LibraryPresenter::componentComplete() {
    QQmlEngine* engine = qmlEngine(this);
    if (!engine) {
        qCWarning(lcLibraryPage) << "The library page was built outside a QML engine";
        return;
    }
    // The page's inputs come from the holder scoped to this QML engine, so a page built outside an
    // engine stays empty.
    auto& holder = LibraryInputsHolder::of(*engine);
    attach(holder.inputs(), &app::SharedUi::of(*engine).messages(), &holder);
}

void LibraryPresenter::attach(LibraryPageInputs inputs, app::TransientMessages* messages,
                              LibraryInputsHolder* holder) {
    inputs_ = std::move(inputs);
    messages_ = messages;
    holder_ = holder;
    rows_.setLibrary(inputs_.library);
    groups_.setLibrary(inputs_.library);
    _connect();
    // The currently shown values are recorded first, so that _onProgressChanged compares against
    // them and not against defaults. Every notify signal then fires, so bindings re-read against
    // the new inputs.
    importingShown_ = importing();
    progressShown_ = conversionProgress();
    emit inputsChanged();
    emit itemCountChanged();
    emit importingChanged();
    emit conversionProgressChanged();
    emit previewChanged();
    emit playListChanged();
}

void LibraryPresenter::_connect() {
    // Old connections are dropped first, so attaching again does not duplicate the handlers.
    for (const auto& connection : connections_) {
        QObject::disconnect(connection);
    }
    connections_.clear();
    if (LibraryController* library = inputs_.library) {
        connections_.push_back(connect(library, &LibraryController::progressChanged, this,
                                       &LibraryPresenter::_onProgressChanged));
        connections_.push_back(connect(library, &LibraryController::itemCountChanged, this,
                                       &LibraryPresenter::itemCountChanged));
        connections_.push_back(connect(library, &LibraryController::itemRemoved, this,
                                       [this](const QString& id, int) { _onItemRemoved(id); }));
        connections_.push_back(connect(library, &LibraryController::groupsChanged, this, [this] {
            // A deleted group no longer shows as selected in the picker.
            emit filtersChanged();
            emit playListChanged();
        }));
        connections_.push_back(connect(library, &LibraryController::itemsRegrouped, this,
                                       &LibraryPresenter::playListChanged));
    }
    // The row count is wired even without a controller, because playListEnabled reads it.
    connections_.push_back(connect(&rows_, &LibraryItemsModel::countChanged, this,
                                   &LibraryPresenter::playListChanged));
    if (preview::PreviewController* preview = inputs_.preview) {
        connections_.push_back(connect(preview, &preview::PreviewController::changed, this,
                                       &LibraryPresenter::previewChanged));
        connections_.push_back(connect(preview, &preview::PreviewController::allowedChanged, this,
                                       &LibraryPresenter::previewChanged));
    }
    if (holder_) {
        connections_.push_back(connect(holder_, &LibraryInputsHolder::canSelectResourcesChanged,
                                       this, &LibraryPresenter::inputsChanged));
    }
}

// Caches the two values the page shows and emits only when one actually changes. Example: a
// progress tick that leaves importing at true and the progress at 0.4 emits nothing.
void LibraryPresenter::_onProgressChanged() {
    // The controller's progress covers the import's counts and name too; the page shows only
    // these two.
    const bool nowImporting = importing();
    const double nowProgress = conversionProgress();
    if (nowImporting != importingShown_) {
        importingShown_ = nowImporting;
        emit importingChanged();
    }
    if (nowProgress != progressShown_) {
        progressShown_ = nowProgress;
        emit conversionProgressChanged();
    }
}

// ---- state ------------------------------------------------------------------------------

QString LibraryPresenter::pickerValue() const {
    // A value that names no existing group, such as a deleted group's id, shows as "ungrouped".
    // This matches the rows, which list the ungrouped items for such a value.
    if (groupSelected()) {
        return filter_.group;
    }
    return filter_.group == QLatin1String("all") ? QStringLiteral("all")
                                                 : QStringLiteral("ungrouped");
}

// True only for the id of a group the controller still knows, never for the two fixed choices.
bool LibraryPresenter::groupSelected() const {
    return inputs_.library && filter_.group != QLatin1String("all") &&
           filter_.group != QLatin1String("ungrouped") &&
           inputs_.library->groupIndexOf(filter_.group.toStdString()) >= 0;
}

QStringList LibraryPresenter::selectedIds() const {
    QStringList ids;
    for (const auto& id : selectedOrder_) {
        ids.push_back(QString::fromStdString(id));
    }
    return ids;
}

bool LibraryPresenter::isSelected(const QString& id) const {
    // Uses the set for lookups, while selectedOrder_ keeps the order in which items were picked.
    return selected_.contains(id.toStdString());
}

int LibraryPresenter::itemCount() const {
    return inputs_.library ? inputs_.library->itemCount() : 0;
}

bool LibraryPresenter::importing() const {
    return inputs_.library && inputs_.library->importing();
}

double LibraryPresenter::conversionProgress() const {
    return inputs_.library ? inputs_.library->conversionProgress() : 0;
}

bool LibraryPresenter::canSelectResources() const {
    return holder_ && holder_->canSelectResources();
}

bool LibraryPresenter::previewAllowed() const {
    return inputs_.preview && inputs_.preview->allowed();
}

QString LibraryPresenter::playListLabel() const {
    return groupSelected() ? u8("播放本组") : u8("播放此列表");
}

bool LibraryPresenter::playListEnabled() const {
    // Follows the list alone, like the rows' "播放": a press while a play runs is ignored.
    // Without copying the list: this is read on every change of the rows.
    if (!inputs_.library) {
        return false;
    }
    // With a group selected, this counts every member of the group, whatever the category or
    // search filter; that is the same list _playListItems plays.
    if (groupSelected()) {
        return !inputs_.library->groupMemberIds(filter_.group.toStdString()).empty();
    }
    return rows_.rowCount() > 0;
}

QString LibraryPresenter::previewKey() const {
    return inputs_.preview ? inputs_.preview->keyText() : QString();
}

QString LibraryPresenter::previewState() const {
    return inputs_.preview ? stateName(inputs_.preview->state()) : QStringLiteral("idle");
}

double LibraryPresenter::previewPositionMs() const {
    return inputs_.preview ? double(inputs_.preview->positionMs()) : 0;
}

double LibraryPresenter::previewDurationMs() const {
    return inputs_.preview ? double(inputs_.preview->durationMs()) : 0;
}

QString LibraryPresenter::previewError() const {
    return inputs_.preview ? inputs_.preview->errorText() : QString();
}

void LibraryPresenter::setTextScale(double scale) {
    if (scale == textScale_) {
        return;
    }
    textScale_ = scale;
    emit textScaleChanged();
}

QVariantList LibraryPresenter::categories() const {
    const auto segment = [](const char* value, const char* label) {
        return QVariantMap{{QStringLiteral("value"), QString::fromLatin1(value)},
                           {QStringLiteral("label"), u8(label)},
                           {QStringLiteral("icon"), QString()}};
    };
    return {segment("all", "全部"), segment("audio", "音频"), segment("video", "视频")};
}

const LibraryItem* LibraryPresenter::_item(const QString& id) const {
    return inputs_.library ? inputs_.library->itemById(id.toStdString()) : nullptr;
}

// ---- running actions -----------------------------------------------------------------------

QCoro::Task<void> LibraryPresenter::_report(Action action) {
    // The presenter is passed as a QPointer so that app::reportAction can tell when the page is
    // gone.
    return app::reportAction(QPointer<QObject>(this), messages_, std::move(action));
}

void LibraryPresenter::_run(const char* what, Action action) {
    // The catch covers exceptions thrown while the task is being created or started, before it
    // runs detached; it logs them.
    try {
        app::runDetached(_report(std::move(action)), what);
    } catch (...) {
        qCWarning(lcLibraryPage) << "Could not start:" << what;
    }
}

// ---- filters ------------------------------------------------------------------------------

void LibraryPresenter::_applyFilter(const LibraryFilter& filter, bool clearSelection) {
    // The filter is applied synchronously, before any await, so the rows and the picker change at
    // once, even though stopping the preview happens later.
    filter_ = filter;
    rows_.setFilter(filter_);
    if (clearSelection) {
        _clearSelection();
    }
    emit filtersChanged();
    emit playListChanged();
}

QCoro::Task<void> LibraryPresenter::changeFiltersTask(LibraryFilter filter, bool clearSelection) {
    _applyFilter(filter, clearSelection);
    QPointer<LibraryPresenter> self(this);
    // After the filter change, a preview whose item the new filter hides is stopped.
    return _report(
        [self]() -> QCoro::Task<void> { return self ? self->_stopHiddenPreview() : nothing(); });
}

void LibraryPresenter::chooseGroup(const QString& value) {
    // Changing the group clears the selection. Category and search changes keep it.
    LibraryFilter next = filter_;
    next.group = value;
    app::runDetached(changeFiltersTask(next, true), "Changing the group filter");
}

void LibraryPresenter::chooseCategory(const QString& value) {
    LibraryFilter next = filter_;
    next.category = value;
    app::runDetached(changeFiltersTask(next, false), "Changing the category filter");
}

void LibraryPresenter::search(const QString& text) {
    // Repeating the same text starts no task and no preview check.
    if (text == filter_.query) {
        return;
    }
    LibraryFilter next = filter_;
    next.query = text;
    app::runDetached(changeFiltersTask(next, false), "Changing the search");
}

QCoro::Task<void> LibraryPresenter::_stopHiddenPreview() {
    preview::PreviewController* preview = inputs_.preview;
    // With no preview running, there is nothing to stop.
    if (preview == nullptr || !preview->key()) {
        co_return;
    }
    const LibraryItem* item =
        inputs_.library ? inputs_.library->itemById(*preview->key()) : nullptr;
    // Uses the preview filter test rather than the rows' test, and an item that has left the
    // library also stops the preview.
    if (item != nullptr && passesPreviewFilter(*item, filter_)) {
        co_return;
    }
    QCoro::Task<void> stopping = preview->stop();
    co_await stopping;
}

// ---- selection ----------------------------------------------------------------------------

void LibraryPresenter::_clearSelection() {
    // Emits nothing when the selection is already empty.
    if (selectedOrder_.empty()) {
        return;
    }
    selectedOrder_.clear();
    selected_.clear();
    emit selectionChanged();
}

void LibraryPresenter::_onItemRemoved(const QString& qid) {
    const std::string id = qid.toStdString();
    // The order list is searched only when the id was actually selected.
    if (selected_.erase(id) > 0) {
        std::erase(selectedOrder_, id);
        emit selectionChanged();
    }
}

void LibraryPresenter::toggleManaging() {
    // Entering manage mode needs at least one item, but leaving it always works. Both directions
    // clear the selection.
    if (itemCount() == 0 && !managing_) {
        return;
    }
    managing_ = !managing_;
    selectedOrder_.clear();
    selected_.clear();
    emit selectionChanged();
}

void LibraryPresenter::setSelected(const QString& qid, bool selected) {
    const std::string id = qid.toStdString();
    if (selected) {
        // Ignores ids the library does not know and ids already selected, so selectedOrder_ holds
        // no duplicates.
        if (_item(qid) == nullptr || !selected_.insert(id).second) {
            return;
        }
        selectedOrder_.push_back(id);
    } else {
        if (selected_.erase(id) == 0) {
            return;
        }
        std::erase(selectedOrder_, id);
    }
    emit selectionChanged();
}

void LibraryPresenter::selectAllVisible() {
    bool added = false;
    // Adds the rows shown now, in row order, after any earlier selections; items selected under
    // another filter stay selected.
    for (const auto& id : rows_.ids()) {
        if (selected_.insert(id).second) {
            selectedOrder_.push_back(id);
            added = true;
        }
    }
    if (added) {
        emit selectionChanged();
    }
}

void LibraryPresenter::moveSelected() {
    if (selectedOrder_.empty()) {
        return;
    }
    const QStringList ids = selectedIds();
    // The dialog gets the ids in selection order, a title with their count, and the group options.
    emit moveDialogRequested(ids, u8("将 %1 项移入分组").arg(ids.size()), moveOptions(ids));
}

// Tracks the group of the last item seen in common and sets differ once two groups disagree.
// Example: items in "" and "g1" set differ, so no option is marked current. If every id is
// unknown, common stays empty and no option is current either.
QVariantList LibraryPresenter::moveOptions(const QStringList& ids) const {
    // The one group all of them are in ("" for none), or nothing when they differ.
    std::optional<std::string> common;
    bool differ = false;
    for (const auto& id : ids) {
        const LibraryItem* item = _item(id);
        if (item == nullptr) {
            continue;
        }
        const std::string group = item->groupId.value_or(std::string());
        if (common && *common != group) {
            differ = true;
        }
        common = group;
    }
    const auto option = [&](const std::string& value, const QString& name) {
        return QVariantMap{{QStringLiteral("value"), QString::fromStdString(value)},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("current"), !differ && common == value}};
    };
    // The empty value stands for no group, and the library's groups follow in list order.
    QVariantList options{option(std::string(), u8("未分组"))};
    if (inputs_.library) {
        for (const auto& group : inputs_.library->groupList()) {
            options.push_back(option(group.id, QString::fromStdString(group.name)));
        }
    }
    return options;
}

QCoro::Task<void> LibraryPresenter::moveToTask(QStringList ids, QString groupValue) {
    QPointer<LibraryPresenter> self(this);
    return _report([self, ids, groupValue]() -> QCoro::Task<void> {
        if (!self || !self->inputs_.library) {
            co_return;
        }
        std::vector<std::string> targets;
        for (const auto& id : ids) {
            targets.push_back(id.toStdString());
        }
        std::optional<std::string> group;
        // An empty group value becomes nullopt, which moves the items out of any group.
        if (!groupValue.isEmpty()) {
            group = groupValue.toStdString();
        }
        self->inputs_.library->moveItemsToGroup(targets, group);
        // The selection is cleared and a preview whose item is now filtered out is stopped.
        self->_clearSelection();
        QCoro::Task<void> stopping = self->_stopHiddenPreview();
        co_await stopping;
    });
}

void LibraryPresenter::moveTo(const QStringList& ids, const QString& groupValue) {
    app::runDetached(moveToTask(ids, groupValue), "Moving items");
}

// ---- play ---------------------------------------------------------------------------------

std::vector<LibraryItem> LibraryPresenter::_playListItems() const {
    // With a group selected, plays every member in group order, ignoring category and search;
    // otherwise plays the shown rows in row order.
    std::vector<LibraryItem> items;
    if (!inputs_.library) {
        return items;
    }
    if (groupSelected()) {
        for (const auto& id : inputs_.library->groupMemberIds(filter_.group.toStdString())) {
            // Copies each item, so the play list does not depend on the library's storage
            // afterwards.
            items.push_back(*inputs_.library->itemById(id));
        }
        return items;
    }
    for (const auto& id : rows_.ids()) {
        if (const LibraryItem* item = inputs_.library->itemById(id)) {
            items.push_back(*item);
        }
    }
    return items;
}

QCoro::Task<void> LibraryPresenter::_playList() {
    // A play request that is already running makes this one do nothing.
    if (playRunning_ || !inputs_.onPlaylist) {
        co_return;
    }
    std::vector<LibraryItem> items = _playListItems();
    if (items.empty()) {
        co_return;
    }
    // The items are moved into the lambda, and the play list starts at index 0.
    auto play = [onPlaylist = inputs_.onPlaylist, items = std::move(items)]() mutable {
        return onPlaylist(std::move(items), 0);
    };
    QCoro::Task<void> running = _runPlay(std::move(play));
    co_await running;
}

QCoro::Task<void> LibraryPresenter::playListTask() {
    QPointer<LibraryPresenter> self(this);
    return _report([self]() -> QCoro::Task<void> { return self ? self->_playList() : nothing(); });
}

void LibraryPresenter::playList() {
    app::runDetached(playListTask(), "Playing the list");
}

QCoro::Task<void> LibraryPresenter::_playItem(std::string id) {
    if (playRunning_ || !inputs_.onPlay || !inputs_.library) {
        co_return;
    }
    const LibraryItem* item = inputs_.library->itemById(id);
    if (item == nullptr) {
        co_return;
    }
    // The item is copied into the lambda, so the play does not hold a pointer into the library
    // while it runs.
    auto play = [onPlay = inputs_.onPlay, chosen = *item] { return onPlay(chosen); };
    QCoro::Task<void> running = _runPlay(std::move(play));
    co_await running;
}

QCoro::Task<void> LibraryPresenter::_runPlay(Action play) {
    // playRunning_ stays true for the whole await. This is the flag that makes _playList and
    // _playItem ignore presses meanwhile.
    playRunning_ = true;
    emit playRunningChanged();
    QPointer<LibraryPresenter> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> playing = play();
        co_await playing;
    } catch (...) {
        // The failure is kept, so the flag is cleared before the exception goes on to _report.
        failure = std::current_exception();
    }
    // The presenter may have been destroyed during the await, so it is reached only through the
    // QPointer.
    if (self) {
        self->playRunning_ = false;
        emit self->playRunningChanged();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> LibraryPresenter::playItemTask(QString id) {
    QPointer<LibraryPresenter> self(this);
    return _report([self, id]() -> QCoro::Task<void> {
        return self ? self->_playItem(id.toStdString()) : nothing();
    });
}

void LibraryPresenter::playItem(const QString& id) {
    app::runDetached(playItemTask(id), "Playing an item");
}

// ---- rows ---------------------------------------------------------------------------------

QVariantMap LibraryPresenter::rowActions(const QString& status, bool mobile) const {
    // A status text the enum does not know gives an empty map.
    const auto parsed = statusOf(status);
    if (!parsed) {
        return {};
    }
    // A running play request leaves the buttons as they are: a press meanwhile is ignored.
    const RowActions actions = library::rowActions(*parsed, canSelectResources(), previewAllowed(),
                                                   previewPresent(), mobile);
    return {{QStringLiteral("statusAction"), statusActionName(actions.statusAction)},
            {QStringLiteral("showStatusAction"), actions.showStatusAction},
            {QStringLiteral("showPreviewButton"), actions.showPreviewButton},
            {QStringLiteral("playEnabled"), actions.playEnabled},
            {QStringLiteral("showActionArea"), actions.showActionArea},
            {QStringLiteral("readyLine"), actions.readyLine}};
}

bool LibraryPresenter::columnMode(double width) const {
    return library::columnMode(width, textScale_);
}

bool LibraryPresenter::readyLineIndented(double width) const {
    return library::readyLineIndented(width, textScale_);
}

QVariantList LibraryPresenter::itemMenu(const QString& id) const {
    const LibraryItem* item = _item(id);
    if (item == nullptr) {
        return {};
    }
    // _item returned non-null, so inputs_.library is set here. The menu depends on the group
    // membership, the item's place in its group and whether the item is busy.
    return toVariant(library::itemMenu(item->groupId.has_value(),
                                       inputs_.library->positionInGroup(item->id), isBusy(*item)));
}

void LibraryPresenter::chooseItemMenu(const QString& id, const QString& value) {
    const LibraryItem* item = _item(id);
    if (item == nullptr) {
        return;
    }
    if (value == QLatin1String("move")) {
        emit moveDialogRequested({id}, u8("将 1 项移入分组"), moveOptions({id}));
    } else if (value == QLatin1String("up") || value == QLatin1String("down")) {
        // "up" moves the item one place toward the front of its group and "down" one place toward
        // the back.
        const int64_t delta = value == QLatin1String("up") ? -1 : 1;
        QPointer<LibraryPresenter> self(this);
        _run("Moving an item in its group", [self, id, delta]() -> QCoro::Task<void> {
            if (self && self->inputs_.library) {
                self->inputs_.library->moveItemInGroup(id.toStdString(), delta);
            }
            return nothing();
        });
    } else if (value == QLatin1String("details")) {
        emit detailsRequested(id, QString::fromStdString(item->title), detailsText(*item));
    } else if (value == QLatin1String("remove")) {
        // Only asks for confirmation; the removal itself runs in confirmRemove.
        emit removeRequested(id, u8("移出资源库？"),
                             u8("移除“%1”及应用内的播放副本。你最初选择的源文件保持不变。")
                                 .arg(QString::fromStdString(item->title)));
    }
}

void LibraryPresenter::runStatusAction(const QString& id, const QString& action) {
    QPointer<LibraryPresenter> self(this);
    const std::string target = id.toStdString();
    // "play" goes through playItem, so it respects playRunning_. Unknown actions do nothing.
    if (action == QLatin1String("play")) {
        playItem(id);
    } else if (action == QLatin1String("inspect")) {
        _run("Inspecting an item", [self, target]() -> QCoro::Task<void> {
            return self && self->inputs_.library ? self->inputs_.library->inspectItem(target)
                                                 : nothing();
        });
    } else if (action == QLatin1String("convert") || action == QLatin1String("retry")) {
        _run("Requesting a conversion", [self, target]() -> QCoro::Task<void> {
            if (self && self->inputs_.library) {
                self->inputs_.library->requestConversion(target);
            }
            return nothing();
        });
    } else if (action == QLatin1String("cancel")) {
        _run("Cancelling a conversion", [self, target]() -> QCoro::Task<void> {
            if (self && self->inputs_.library) {
                self->inputs_.library->cancelConversion(target);
            }
            return nothing();
        });
    }
}

QCoro::Task<void> LibraryPresenter::confirmRemoveTask(QString id) {
    QPointer<LibraryPresenter> self(this);
    return _report([self, id]() -> QCoro::Task<void> {
        if (!self || !self->inputs_.library) {
            co_return;
        }
        const std::string target = id.toStdString();
        QPointer<preview::PreviewController> preview = self->inputs_.preview;
        // A preview of the item being removed is stopped first. After the await, the presenter and
        // the controller are checked again before removing.
        if (preview && preview->key() == target) {
            QCoro::Task<void> stopping = preview->stop();
            co_await stopping;
        }
        if (!self || !self->inputs_.library) {
            co_return;
        }
        QCoro::Task<void> removing = self->inputs_.library->remove(target);
        co_await removing;
    });
}

void LibraryPresenter::confirmRemove(const QString& id) {
    app::runDetached(confirmRemoveTask(id), "Removing an item");
}

// ---- groups -------------------------------------------------------------------------------

QVariantList LibraryPresenter::groupMenu() const {
    QVariantList entries{QVariantMap{{QStringLiteral("value"), QStringLiteral("create")},
                                     {QStringLiteral("label"), u8("新建分组")},
                                     {QStringLiteral("enabled"), true}}};
    // Rename and delete are offered only while an existing group is selected.
    if (groupSelected()) {
        entries.push_back(QVariantMap{{QStringLiteral("value"), QStringLiteral("rename")},
                                      {QStringLiteral("label"), u8("重命名分组")},
                                      {QStringLiteral("enabled"), true}});
        entries.push_back(QVariantMap{{QStringLiteral("value"), QStringLiteral("delete")},
                                      {QStringLiteral("label"), u8("删除分组")},
                                      {QStringLiteral("enabled"), true}});
    }
    return entries;
}

void LibraryPresenter::chooseGroupMenu(const QString& value) {
    if (value == QLatin1String("create")) {
        emit groupDialogRequested(QString(), u8("新建分组"), QString());
        return;
    }
    // The selection may have changed since the menu opened, so it is checked again here.
    if (!groupSelected()) {
        return; // rename and delete need a selected group at this moment
    }
    const auto group = inputs_.library->groupById(filter_.group.toStdString());
    if (!group) {
        return;
    }
    const QString id = QString::fromStdString(group->id);
    const QString name = QString::fromStdString(group->name);
    if (value == QLatin1String("rename")) {
        emit groupDialogRequested(id, u8("重命名分组"), name);
    } else if (value == QLatin1String("delete")) {
        emit deleteGroupRequested(
            id, u8("删除“%1”？").arg(name),
            u8("组内资源会移到“未分组”，音频文件会保留。已经开始的播放列表不受影响。"));
    }
}

// Returns an empty string on success and error text otherwise, so the dialog can show the error in
// place. On success the saved group becomes the filter and the selection is cleared.
QString LibraryPresenter::saveGroup(const QString& groupId, const QString& name) {
    if (!inputs_.library) {
        return u8("资源库暂不可用。");
    }
    std::string saved;
    try {
        // An empty group id creates a new group; any other id renames that group.
        if (groupId.isEmpty()) {
            saved = inputs_.library->createGroup(name.toStdString()).id;
        } else {
            inputs_.library->renameGroup(groupId.toStdString(), name.toStdString());
            saved = groupId.toStdString();
        }
    } catch (const data::FormatException& error) {
        return QString::fromStdString(error.message());
    } catch (const std::exception& error) {
        // A database failure is shown where the user looks, instead of a dialog that seems dead.
        return QString::fromStdString(data::friendlyText(error));
    } catch (...) {
        return u8("未知错误");
    }
    LibraryFilter next = filter_;
    next.group = QString::fromStdString(saved);
    app::runDetached(changeFiltersTask(next, true), "Selecting the saved group");
    return {};
}

void LibraryPresenter::confirmDeleteGroup(const QString& groupId) {
    QPointer<LibraryPresenter> self(this);
    _run("Deleting a group", [self, groupId]() -> QCoro::Task<void> {
        if (!self || !self->inputs_.library) {
            co_return;
        }
        // After deleting the group, the filter changes to "ungrouped" and keeps the selection.
        self->inputs_.library->deleteGroup(groupId.toStdString());
        LibraryFilter next = self->filter_;
        next.group = QStringLiteral("ungrouped");
        QCoro::Task<void> changing = self->changeFiltersTask(next, false);
        co_await changing;
    });
}

// ---- imports ------------------------------------------------------------------------------

QCoro::Task<void> LibraryPresenter::importTask() {
    QPointer<LibraryPresenter> self(this);
    return _report([self]() -> QCoro::Task<void> {
        // A running import makes the button do nothing. Otherwise the preview is stopped before
        // the choices are shown.
        if (!self || self->importing()) {
            co_return;
        }
        QPointer<preview::PreviewController> preview = self->inputs_.preview;
        if (preview) {
            QCoro::Task<void> stopping = preview->stop();
            co_await stopping;
        }
        if (self) {
            emit self->importChoicesRequested();
        }
    });
}

void LibraryPresenter::startImport() {
    app::runDetached(importTask(), "Starting an import");
}

QCoro::Task<void> LibraryPresenter::chooseImportTask(QString choice) {
    QPointer<LibraryPresenter> self(this);
    return _report([self, choice]() -> QCoro::Task<void> {
        if (!self) {
            co_return;
        }
        // "manual" opens the file picker. "scan" opens the scan page aimed at the selected group,
        // if any. Any other choice does nothing.
        if (choice == QLatin1String("manual")) {
            QCoro::Task<void> picking = self->_manualImport();
            co_await picking;
            co_return;
        }
        if (choice != QLatin1String("scan")) {
            co_return;
        }
        std::optional<std::string> target;
        if (self->groupSelected()) {
            target = self->filter_.group.toStdString();
        }
        // An injected opener replaces the page's own scan layer.
        auto opener = self->inputs_.openScanPage;
        if (!opener) {
            opener = [self](std::optional<std::string> group) {
                return self->_showScanPage(std::move(group));
            };
        }
        QCoro::Task<std::optional<QString>> opening = opener(target);
        const std::optional<QString> result = co_await opening;
        // A scan page that ends with "manual" continues into the file picker.
        if (self && result == QStringLiteral("manual")) {
            QCoro::Task<void> picking = self->_manualImport();
            co_await picking;
        }
    });
}

void LibraryPresenter::chooseImport(const QString& choice) {
    app::runDetached(chooseImportTask(choice), "Choosing an import");
}

QCoro::Task<std::optional<QString>>
LibraryPresenter::_showScanPage(std::optional<std::string> targetGroup) {
    // One scan page at a time: a second request resumes at once with nullopt.
    if (scanRoute_) {
        co_return std::nullopt; // one scan page at a time
    }
    // The route is owned by this coroutine frame, while scanRoute_ only points at it, so the route
    // outlives the presenter while the coroutine waits.
    auto route = std::make_unique<LibraryScanRoute>();
    scanRoute_ = route.get();
    scanGroupId_ = targetGroup ? QString::fromStdString(*targetGroup) : QString();
    emit scanPageChanged();
    if (!route->done()) {
        // Resumes on a later turn of the event loop; `this` may be gone by then.
        auto finishing = qCoro(route.get(), &LibraryScanRoute::finished);
        co_await finishing;
    }
    // An empty result, for instance from the destructor or a closed page, becomes nullopt.
    if (route->result().isEmpty()) {
        co_return std::nullopt;
    }
    co_return route->result();
}

void LibraryPresenter::scanPageFinished(const QString& result) {
    if (!scanRoute_) {
        return;
    }
    // scanRoute_ is cleared before finish, so the waiting coroutine and any new request both see
    // no open route.
    QPointer<LibraryScanRoute> route = std::exchange(scanRoute_, nullptr);
    route->finish(result);
    // The layer goes once the scan page's own signal has returned.
    QTimer::singleShot(0, this, [this] {
        // scanPageChanged fires only if no new scan page opened in the meantime.
        if (!scanRoute_) {
            emit scanPageChanged();
        }
    });
}

QCoro::Task<void> LibraryPresenter::_manualImport() {
    QPointer<LibraryPresenter> self(this);
    // Without an injected picker, the page shows its own dialog. It checks that the picker can
    // open, asks for the start folder, then requests the dialog through pickFilesRequested.
    if (!inputs_.pickFiles) {
        // The page's own dialog: refused before Qt could crash on an implementation that does
        // not load.
        QQmlEngine* engine = qmlEngine(this);
        if (engine == nullptr || !app::pickerCanOpen(*engine, app::PickerKind::files)) {
            pickerFailed();
            co_return;
        }
        QCoro::Task<QString> asking = askPickerFolder(inputs_.pickerFolder);
        const QString folder = co_await asking;
        if (!self) {
            co_return;
        }
        emit pickFilesRequested(QUrl::fromLocalFile(folder));
        co_return;
    }
    // The injected picker returns the URLs directly, and they go straight to importPickedTask.
    auto picker = inputs_.pickFiles;
    QCoro::Task<std::vector<QUrl>> picking = picker();
    const std::vector<QUrl> urls = co_await picking;
    if (!self) {
        co_return;
    }
    QCoro::Task<void> importing = importPickedTask(QList<QUrl>(urls.begin(), urls.end()));
    co_await importing;
}

QCoro::Task<void> LibraryPresenter::importPickedTask(QList<QUrl> urls) {
    QPointer<LibraryPresenter> self(this);
    return _report([self, urls]() -> QCoro::Task<void> {
        if (!self || urls.isEmpty() || !self->inputs_.library) {
            co_return;
        }
        std::vector<data::LibraryController::PickedFile> files;
        for (const QUrl& url : urls) {
            // Non-local URLs are skipped. If any were skipped, the user is told once, with the
            // unreadable-files message.
            if (!url.isLocalFile()) {
                continue;
            }
            const QString path = url.toLocalFile();
            // Each file is passed as its file name and its local path.
            files.push_back({url.fileName().toStdString(), path.toStdString()});
        }
        if (files.size() < static_cast<size_t>(urls.size()) && self->messages_) {
            self->messages_->show(u8("部分文件无法读取，请选择已下载到设备的文件。"),
                                  kUnreadableMessageMs);
        }
        if (files.empty()) {
            co_return;
        }
        QCoro::Task<void> importing = self->inputs_.library->importFiles(std::move(files));
        co_await importing;
    });
}

void LibraryPresenter::pickerFailed() {
    if (messages_) {
        messages_->show(texts_->value(QStringLiteral("pickerFailed")).toString());
    }
}

void LibraryPresenter::importPicked(const QList<QUrl>& urls) {
    app::runDetached(importPickedTask(urls), "Importing picked files");
}

// ---- preview ------------------------------------------------------------------------------

QVariantMap LibraryPresenter::previewButton(const QString& id, const QString& status) const {
    // Only the row whose id equals the preview key reflects the preview state. Example: while that
    // row is loading, it shows a spinner and is disabled.
    const bool active = previewKey() == id && !id.isEmpty();
    const QString state = previewState();
    QString label = u8("试听");
    QString icon = QStringLiteral("headphones");
    bool spinner = false;
    if (active && state == QLatin1String("loading")) {
        label = u8("正在载入");
        spinner = true;
    } else if (active && state == QLatin1String("playing")) {
        label = u8("暂停试听");
        icon = QStringLiteral("pause");
    } else if (active && state == QLatin1String("paused")) {
        label = u8("继续试听");
    }
    // A row whose status is "unavailable" never gets an enabled button.
    const bool enabled =
        status != QLatin1String("unavailable") && !(active && state == QLatin1String("loading"));
    return {{QStringLiteral("label"), label},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("spinner"), spinner},
            {QStringLiteral("enabled"), enabled}};
}

void LibraryPresenter::previewToggle(const QString& id) {
    QPointer<LibraryPresenter> self(this);
    _run("Toggling the preview", [self, id]() -> QCoro::Task<void> {
        if (!self || !self->inputs_.preview) {
            return nothing();
        }
        preview::PreviewController* preview = self->inputs_.preview;
        const QString state = self->previewState();
        // The same item while it is playing or paused toggles pause. Any other case plays the item
        // from the start, which replaces a preview of another item.
        if (self->previewKey() == id &&
            (state == QLatin1String("playing") || state == QLatin1String("paused"))) {
            return preview->togglePause();
        }
        const LibraryItem* item = self->_item(id);
        return item ? preview->play(*item) : nothing();
    });
}

void LibraryPresenter::previewRestart(const QString& id) {
    QPointer<LibraryPresenter> self(this);
    _run("Restarting the preview", [self, id]() -> QCoro::Task<void> {
        if (!self || !self->inputs_.preview) {
            return nothing();
        }
        const QString state = self->previewState();
        // After completed or failed, the item plays again. In any other state this acts as pause
        // or resume.
        if (state == QLatin1String("completed") || state == QLatin1String("failed")) {
            const LibraryItem* item = self->_item(id);
            return item ? self->inputs_.preview->play(*item) : nothing();
        }
        return self->inputs_.preview->togglePause();
    });
}

void LibraryPresenter::previewSeek(double positionMs) {
    QPointer<LibraryPresenter> self(this);
    // Negative positions clamp to zero, and the rest round to whole milliseconds. Example: -20.4
    // gives 0, and 1234.6 gives 1235.
    const auto rounded = static_cast<int64_t>(std::llround(std::max(0.0, positionMs)));
    _run("Seeking the preview", [self, rounded]() -> QCoro::Task<void> {
        return self && self->inputs_.preview ? self->inputs_.preview->seek(rounded) : nothing();
    });
}

void LibraryPresenter::previewStop() {
    QPointer<LibraryPresenter> self(this);
    _run("Stopping the preview", [self]() -> QCoro::Task<void> {
        return self && self->inputs_.preview ? self->inputs_.preview->stop() : nothing();
    });
}

double LibraryPresenter::previewDurationFor(const QString& id) const {
    const double own = previewDurationMs();
    // The preview's own duration wins once it is at least 1 ms. Otherwise the item's metadata
    // duration is used if it is positive, and 0 if neither is known.
    if (own >= 1) {
        return own;
    }
    const LibraryItem* item = _item(id);
    if (item != nullptr && item->metadata && item->metadata->durationMs > 0) {
        return double(item->metadata->durationMs);
    }
    return 0;
}

} // namespace quorel::features::library
