/*
 * Drives the scan page. It walks the media source in batches into ScanEntriesModel, keeps the
 * ticks and the target group, imports the chosen entries through the library controller, runs the
 * audio preview and the open and reveal shell actions, and handles leaving the page. Long
 * operations are QCoro tasks started detached. After every await each task checks a QPointer,
 * disposed_ and a generation counter (scanGeneration_ or actionGeneration_), so it ends quietly
 * once a newer task, a stop or dispose has bumped that counter. Most property changes share the
 * changed() signal, which also fires countsChanged. attach supplies the inputs that scanning,
 * importing and previewing rely on.
 */
#include "features/library/scan_page_controller.h"

#include <exception>

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QQmlEngine>
#include <QScopedValueRollback>
#include <QTimer>

#include "app/components/picker_support.h"
#include "app/components/report_action.h"
#include "app/components/shared_ui.h"
#include "app/components/transient_messages.h"
#include "data/library_controller.h"
#include "features/library/scan_formats.h"
#include "preview/preview_controller.h"
#include "quorel_toolkit/lifecycle.h"

namespace quorel::features::library {

namespace {

Q_LOGGING_CATEGORY(lcScanPage, "quorel.scan")

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// At most this many of an import's error lines are shown, joined by newlines.
constexpr int kFirstErrorLines = 3;

} // namespace

ScanPageController::ScanPageController(QObject* parent) : QObject(parent) {
    // Any changed implies countsChanged, so a listener bound only to the counts still sees full
    // updates.
    connect(this, &ScanPageController::changed, this, &ScanPageController::countsChanged);
    // Every other property shares one notification: a batch reports once, not once per count.
    const auto relay = [this] {
        // While _takeBatch holds takingBatch_, the model's signals are swallowed here, and
        // _takeBatch emits one signal of its own choosing.
        if (!takingBatch_) {
            emit changed();
        }
    };
    connect(&entries_, &ScanEntriesModel::selectionChanged, this, relay);
    connect(&entries_, &ScanEntriesModel::countChanged, this, relay);
    connect(&entries_, &ScanEntriesModel::visibleCountChanged, this, relay);
}

ScanPageController::~ScanPageController() {
    // dispose returns at once on a second call. Running it here cancels the source, preview and
    // import, and makes tasks still pending see disposed_.
    dispose();
}

void ScanPageController::componentComplete() {
    QQmlEngine* engine = qmlEngine(this);
    // Unattached, the controller has no inputs: a scan ends with the general advice, and importing
    // and previewing do nothing.
    if (!engine) {
        qCWarning(lcScanPage) << "The scan page was built outside a QML engine";
        return;
    }
    attach(ScanPageInputsHolder::of(*engine).inputs(), &app::SharedUi::of(*engine).messages());
}

void ScanPageController::attach(ScanPageInputs inputs, app::TransientMessages* messages) {
    // A repeated attach first drops the previous library and lifecycle connections, so their
    // signals never arrive twice.
    _disconnectLibrary();
    QObject::disconnect(lifecycleConnection_);
    inputs_ = std::move(inputs);
    messages_ = messages;
    // The group goes back to initialGroupId_, discarding any group picked before.
    groupId_ =
        initialGroupId_.isEmpty() ? std::nullopt : std::optional(initialGroupId_.toStdString());
    if (inputs_.library) {
        data::LibraryController* library = inputs_.library;
        // The test holds a QPointer, so it answers false rather than touching a deleted library.
        entries_.setImportedTest([library = QPointer(library)](const data::MediaScanEntry& entry) {
            return library && library->isSourceImported(entry);
        });
        // The imported flags follow the library's source keys only, not every change.
        libraryConnections_ = {
            connect(library, &data::LibraryController::sourceKeysChanged, &entries_,
                    &ScanEntriesModel::refreshImported),
            connect(library, &data::LibraryController::groupsChanged, this,
                    &ScanPageController::_updateGroups),
            connect(library, &data::LibraryController::progressChanged, this,
                    &ScanPageController::changed),
        };
        // Entries already in the list get their imported flags now, not at the next source-key
        // change.
        entries_.refreshImported();
    }
    if (inputs_.lifecycle) {
        // resumed_ starts from the lifecycle's current state. Without a lifecycle, it is left as
        // it was.
        resumed_ = inputs_.lifecycle->state() == toolkit::Lifecycle::State::resumed;
        lifecycleConnection_ =
            connect(inputs_.lifecycle, &toolkit::Lifecycle::stateChanged, this,
                    [this](toolkit::Lifecycle::State state) { setLifecycleState(int(state)); });
    }
    // The preview listener is part of the set-up, so the first notification is not missed.
    preview();
    _updateGroups();
    emit changed();
}

void ScanPageController::setInitialGroupId(const QString& id) {
    // A new initial id also replaces the current choice of group.
    if (id == initialGroupId_) {
        return;
    }
    initialGroupId_ = id;
    groupId_ = id.isEmpty() ? std::nullopt : std::optional(id.toStdString());
    _updateGroups();
    emit changed();
}

void ScanPageController::setPreviewAllowed(bool allowed) {
    if (allowed == previewAllowed_) {
        return;
    }
    previewAllowed_ = allowed;
    emit changed();
}

preview::ScanPreviewController* ScanPageController::preview() {
    // The preview is made at most once and never after dispose. The initial snapshot lets
    // _onPreviewChanged drop notifications that change nothing.
    if (!previewMade_ && inputs_.preview && !disposed_) {
        previewMade_ = true;
        preview_ = std::make_unique<preview::ScanPreviewController>(*inputs_.preview);
        previewConnection_ = connect(preview_.get(), &preview::ScanPreviewController::changed, this,
                                     &ScanPageController::_onPreviewChanged);
        previewSnapshot_ = _snapshot();
    }
    return preview_.get();
}

std::shared_ptr<ScanPageSource> ScanPageController::_source() {
    // The source is made on first need and kept. The same shared source is later handed to the
    // library's import.
    if (!source_ && inputs_.makeSource) {
        source_ = inputs_.makeSource();
    }
    return source_;
}

ScanSourceActions* ScanPageController::_actions() {
    // Shell actions are made lazily in the same way, on the first open or reveal.
    if (!actions_ && inputs_.makeActions) {
        actions_ = inputs_.makeActions();
    }
    return actions_.get();
}

void ScanPageController::setCategory(const QString& category) {
    // The model rebuilds its visible rows for the new category; the same holds for the query and
    // sort setters below.
    entries_.setCategory(category);
    emit changed();
}

void ScanPageController::setQuery(const QString& query) {
    entries_.setQuery(query);
    emit changed();
}

void ScanPageController::setSort(const QString& sort) {
    entries_.setSort(sort);
    emit changed();
}

QString ScanPageController::countText() const {
    // Counts every entry found, ignoring the category and search.
    return QString::number(entries_.count()) + u8(" 项");
}

QString ScanPageController::emptyTitle() const {
    return scanning_ ? u8("正在查找本机媒体") : u8("没有找到匹配的文件");
}

QString ScanPageController::folderErrorsTitle() const {
    return u8("有 ") + QString::number(folderErrors_.size()) + u8(" 处位置未能完整扫描");
}

QString ScanPageController::chosenText() const {
    return u8("已选 ") + QString::number(entries_.chosenCount()) + u8(" 项 · ") +
           scanBytes(entries_.chosenBytes());
}

QString ScanPageController::sizeText(qint64 bytes) const {
    return scanBytes(bytes);
}

QVariantList ScanPageController::groupOptions() const {
    QVariantList options;
    options.push_back(
        QVariantMap{{QStringLiteral("value"), QString()}, {QStringLiteral("label"), u8("未分组")}});
    // Option 0 is always the ungrouped choice with an empty value; the library's groups follow in
    // its own order.
    if (inputs_.library) {
        for (const auto& group : inputs_.library->groups()) {
            options.push_back(
                QVariantMap{{QStringLiteral("value"), QString::fromStdString(group.id)},
                            {QStringLiteral("label"), QString::fromStdString(group.name)}});
        }
    }
    return options;
}

int ScanPageController::groupIndex() const {
    // A group id the library no longer knows reads as ungrouped. Otherwise the index is the
    // group's position plus one: with groups [A, B] and B chosen, the index is 2.
    if (!groupId_ || !inputs_.library || !inputs_.library->groupById(*groupId_)) {
        return 0;
    }
    const auto groups = inputs_.library->groups();
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].id == *groupId_) {
            return int(i) + 1;
        }
    }
    return 0;
}

bool ScanPageController::canAdd() const {
    // Adding is blocked while the library runs any import, not only one started from this page.
    return entries_.chosenCount() > 0 && !(inputs_.library && inputs_.library->importing()) &&
           !importing_ && !closing_;
}

bool ScanPageController::canPreview() const {
    // Playing needs an existing preview. Opening externally also works with no preview at all, as
    // long as the page is resumed and idle.
    return previewAllowed_ && preview_ && preview_->allowed() && resumed_ && !importing_ &&
           !closing_;
}

bool ScanPageController::canOpenExternally() const {
    return previewAllowed_ && (!preview_ || preview_->allowed()) && resumed_ && !importing_ &&
           !closing_;
}

qint64 ScanPageController::importDone() const {
    return inputs_.library ? inputs_.library->importDone() : 0;
}

qint64 ScanPageController::importTotal() const {
    return inputs_.library ? inputs_.library->importTotal() : 0;
}

QString ScanPageController::importName() const {
    return inputs_.library ? inputs_.library->importName() : QString();
}

QString ScanPageController::importProgressText() const {
    return u8("正在添加 ") + QString::number(importDone()) + u8(" / ") +
           QString::number(importTotal());
}

QString ScanPageController::previewKey() const {
    if (!preview_) {
        return {};
    }
    const auto entry = preview_->entry();
    return entry ? QString::fromStdString(entry->key) : QString();
}

int ScanPageController::previewState() const {
    // With no preview, the state reads as idle.
    return preview_ ? int(preview_->state()) : int(preview::PreviewState::idle);
}

// Scanning

void ScanPageController::opened() {
    // Only the first call scans, and only that scan asks for permission; later scans go through
    // scan() without asking.
    if (opened_ || disposed_) {
        return;
    }
    opened_ = true;
    app::runDetached(scanTask(true), "The first media scan");
}

void ScanPageController::scan() {
    app::runDetached(scanTask(false), "A media scan");
}

QCoro::Task<> ScanPageController::scanTask(bool requestPermission) {
    // No scan starts while an import runs or the page is closing.
    if (importing_ || closing_ || disposed_) {
        co_return;
    }
    // A later scan, stopScanTask or dispose increments the counter, so current() turns false for
    // this task and its batches and outcome are dropped.
    const int64_t generation = ++scanGeneration_;
    scanning_ = true;
    error_.reset();
    result_.reset();
    folderErrors_.clear();
    // The list empties before the walk, so it holds only this scan's entries. The ticks stay and
    // are pruned when the walk ends.
    entries_.clear();
    emit changed();

    QPointer<ScanPageController> self(this);
    auto current = [self, generation] {
        return self && !self->disposed_ && self->scanGeneration_ == generation;
    };
    std::shared_ptr<ScanPageSource> source = _source();
    std::exception_ptr failure;
    try {
        if (!source) {
            throw std::runtime_error("the scan page has no media source");
        }
        // Any walk still running on the shared source is cancelled before the new one starts.
        source->cancel();
        QPointer<data::LibraryController> library = inputs_.library;
        if (library) {
            QCoro::Task<> refreshing = library->refreshAvailableOriginals();
            // The library refreshes its originals first. During this await the page may be
            // disposed or a newer scan may start, hence the check below.
            co_await refreshing;
        }
        if (!current()) {
            co_return;
        }
        std::vector<std::string> excluded;
        // The app's own data folder is excluded from the walk.
        if (!inputs_.dataFolder.empty()) {
            excluded.push_back(inputs_.dataFolder);
        }
        std::vector<std::string> extra;
        for (const QString& folder : extraFolders_) {
            extra.push_back(folder.toStdString());
        }
        // Once the scan is stale, the callback returns false and takes nothing.
        auto onBatch = [self, current](data::MediaScanBatch batch) {
            if (!current()) {
                return false;
            }
            self->_takeBatch(std::move(batch));
            return true;
        };
        QCoro::Task<> walking =
            source->scan(std::move(excluded), std::move(extra), onBatch, requestPermission);
        co_await walking;
    } catch (...) {
        // Every failure, including a missing source, is caught, so scanning_ is still cleared and
        // error_ set below.
        failure = std::current_exception();
    }
    // A stale task leaves scanning_, error_ and the ticks to the scan or stop that superseded it.
    if (!current()) {
        co_return;
    }
    if (failure) {
        error_ = scanFailureText(failure);
    }
    scanning_ = false;
    // Ticks on keys that this scan did not find are dropped.
    entries_.pruneSelection();
    emit changed();
}

void ScanPageController::_takeBatch(data::MediaScanBatch batch) {
    // These counts are read before the batch so the signal chosen below reflects what the batch
    // changed.
    const int selectedBefore = entries_.selectedCount();
    const int chosenBefore = entries_.chosenCount();
    const int64_t bytesBefore = entries_.chosenBytes();
    const qsizetype errorsBefore = folderErrors_.size();
    {
        // The rollback restores takingBatch_ even if addBatch throws, so the relay is never left
        // silenced.
        const QScopedValueRollback<bool> quiet(takingBatch_, true);
        entries_.addBatch(std::move(batch.entries));
    }
    for (const auto& error : batch.errors) {
        const QString text = QString::fromStdString(error);
        // Folder errors are kept once per text across the batches of a scan; the next scan clears
        // them.
        if (!folderErrors_.contains(text)) {
            folderErrors_.push_back(text);
        }
    }
    // Most batches only add entries: only what shows the count is told then.
    if (folderErrors_.size() != errorsBefore || entries_.selectedCount() != selectedBefore ||
        entries_.chosenCount() != chosenBefore || entries_.chosenBytes() != bytesBefore) {
        emit changed();
    } else {
        emit countsChanged();
    }
}

void ScanPageController::stopScan() {
    app::runDetached(stopScanTask(), "Stopping the media scan");
}

QCoro::Task<> ScanPageController::stopScanTask() {
    // Bumping the generation invalidates the running scanTask at once, whatever the source does on
    // cancel. Import and leave await this task before going on.
    ++scanGeneration_;
    if (source_) {
        source_->cancel();
    }
    if (!disposed_ && scanning_) {
        scanning_ = false;
        emit changed();
    }
    co_return;
}

void ScanPageController::addFolder(const QString& path) {
    // The folder is remembered for later scans, without duplicates, and a scan starts even when
    // the folder was already listed.
    if (path.isEmpty() || disposed_) {
        return;
    }
    if (!extraFolders_.contains(path)) {
        extraFolders_.push_back(path);
    }
    scan();
}

void ScanPageController::pickFolder() {
    app::runDetached(pickFolderTask(), "Opening the folder dialog");
}

QCoro::Task<> ScanPageController::pickFolderTask() {
    // No folder dialog opens while importing or scanning.
    if (importing_ || scanning_ || disposed_) {
        co_return;
    }
    // Refused before Qt could crash on a dialog implementation that does not load.
    QQmlEngine* engine = qmlEngine(this);
    if (engine == nullptr || !app::pickerCanOpen(*engine, app::PickerKind::folder)) {
        folderDialogFailed();
        co_return;
    }
    QPointer<ScanPageController> self(this);
    QCoro::Task<QString> asking = askPickerFolder(inputs_.pickerFolder);
    const QString folder = co_await asking;
    // The dialog can outlive the controller, so self is checked. The chosen folder reaches the
    // page through folderDialogRequested instead of being added here.
    if (!self || disposed_) {
        co_return;
    }
    emit folderDialogRequested(QUrl::fromLocalFile(folder));
}

void ScanPageController::addFolderUrl(const QUrl& folder) {
    if (!folder.isLocalFile()) {
        return;
    }
    QString path = folder.toLocalFile();
    // Trailing slashes are trimmed so "/music/" and "/music" name one folder; a lone "/" is kept.
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    addFolder(path);
}

void ScanPageController::removeFolder(const QString& path) {
    // A folder cannot be removed mid-scan or mid-import. Otherwise it is removed and the list is
    // rescanned without it.
    if (importing_ || scanning_ || disposed_) {
        return;
    }
    extraFolders_.removeAll(path);
    scan();
}

void ScanPageController::folderDialogFailed() {
    if (disposed_) {
        return;
    }
    // A null failure yields the general advice.
    error_ = scanFailureText(nullptr);
    emit changed();
}

// Selection and group

void ScanPageController::setTicked(const QString& key, bool ticked) {
    // Imported entries cannot be ticked, and ticks are frozen while an import runs.
    if (importing_ || entries_.imported(key)) {
        return;
    }
    entries_.setTicked(key, ticked);
}

void ScanPageController::selectVisible(bool invert) {
    if (importing_) {
        return;
    }
    entries_.selectVisible(invert);
}

void ScanPageController::clearSelection() {
    if (importing_) {
        return;
    }
    entries_.clearSelection();
}

void ScanPageController::chooseGroup(const QString& value) {
    // An empty value means ungrouped.
    groupId_ = value.isEmpty() ? std::nullopt : std::optional(value.toStdString());
    _updateGroups();
    emit changed();
}

void ScanPageController::_updateGroups() {
    QVariantList options = groupOptions();
    const int index = groupIndex();
    // groupsChanged fires only when the options or the index actually differ.
    if (options == shownGroups_ && index == shownGroupIndex_) {
        return;
    }
    shownGroups_ = std::move(options);
    shownGroupIndex_ = index;
    emit groupsChanged();
}

void ScanPageController::_disconnectLibrary() {
    for (const auto& connection : libraryConnections_) {
        QObject::disconnect(connection);
    }
    libraryConnections_.clear();
}

// Import

void ScanPageController::add() {
    app::runDetached(addTask(), "Adding scanned files");
}

QCoro::Task<> ScanPageController::addTask() {
    // The chosen entries are copied before the checks, so ticks changed later do not alter this
    // import.
    std::vector<data::MediaScanEntry> chosen = entries_.chosen();
    if (chosen.empty() || importing_ || closing_ || disposed_ || !inputs_.library ||
        inputs_.library->importing()) {
        co_return;
    }
    importing_ = true;
    stopRequested_ = false;
    error_.reset();
    result_.reset();
    emit changed();
    // importFuture_ lets answerCloseTask wait for the whole import. The promise finishes after
    // _performImport returns, which happens on every path because it catches all failures.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    importFuture_ = promise->future();
    QPointer<ScanPageController> self(this);
    QCoro::Task<> importing = _performImport(std::move(chosen));
    co_await importing;
    promise->finish();
    if (self) {
        importFuture_.reset();
    }
}

QCoro::Task<> ScanPageController::_performImport(std::vector<data::MediaScanEntry> chosen) {
    QPointer<ScanPageController> self(this);
    auto shown = [self] { return self && !self->disposed_; };
    try {
        // Preview and scan are stopped before importing. Every await may outlive the page, hence
        // the shown() checks.
        QCoro::Task<> stoppingPreview = _stopPreview();
        co_await stoppingPreview;
        if (shown()) {
            QCoro::Task<> stoppingScan = stopScanTask();
            co_await stoppingScan;
        }
        QPointer<data::LibraryController> library = inputs_.library;
        // A stop or close that arrives during those awaits means nothing is imported; importing_
        // is still cleared below.
        if (shown() && !closing_ && !stopRequested_ && library) {
            QCoro::Task<data::MediaImportResult> importing =
                library->importScanned(std::move(chosen), _source(), groupId_);
            const data::MediaImportResult result = co_await importing;
            if (shown()) {
                result_ = importSummary(result);
                QStringList lines;
                for (size_t i = 0; i < result.errors.size() && i < kFirstErrorLines; ++i) {
                    lines.push_back(QString::fromStdString(result.errors[i]));
                }
                // An import with no errors clears error_.
                error_ = lines.isEmpty() ? std::nullopt : std::optional(lines.join(u'\n'));
                // The ticks are cleared; imported flags arrive through the library's
                // sourceKeysChanged.
                entries_.clearSelection();
            }
        }
    } catch (...) {
        if (shown()) {
            error_ = scanFailureText(std::current_exception());
        }
    }
    // importing_ is cleared on every path the page is still shown for, failure included.
    if (shown()) {
        importing_ = false;
        emit changed();
    }
}

void ScanPageController::stopImport() {
    if (!importing_) {
        return;
    }
    // The flag also covers a stop that comes before _performImport has reached importScanned.
    stopRequested_ = true;
    if (inputs_.library) {
        inputs_.library->cancelImport();
    }
    emit changed();
}

// Closing

void ScanPageController::close(const QString& result) {
    app::runDetached(closeTask(result), "Leaving the scan page");
}

QCoro::Task<> ScanPageController::closeTask(QString result) {
    if (closing_ || disposed_) {
        co_return;
    }
    // During an import, the page asks first; pendingResult_ keeps the result to pass to finished.
    if (importing_) {
        // One question at a time: a second back while it is open does nothing.
        if (!confirming_) {
            confirming_ = true;
            pendingResult_ = result;
            emit changed();
        }
        co_return;
    }
    QCoro::Task<> leaving = _leave(std::move(result));
    co_await leaving;
}

void ScanPageController::answerClose(bool stopAndReturn) {
    app::runDetached(answerCloseTask(stopAndReturn), "Answering the question before leaving");
}

QCoro::Task<> ScanPageController::answerCloseTask(bool stopAndReturn) {
    if (!confirming_ || disposed_) {
        co_return;
    }
    // Declining only closes the question, and the import goes on.
    confirming_ = false;
    emit changed();
    if (!stopAndReturn || closing_) {
        co_return;
    }
    // closing_ and stopRequested_ are set before cancelling, so a not-yet-started import step is
    // skipped and the add buttons disable.
    closing_ = true;
    stopRequested_ = true;
    if (inputs_.library) {
        inputs_.library->cancelImport();
    }
    emit changed();
    QPointer<ScanPageController> self(this);
    // The page leaves only after addTask has wound down, through importFuture_.
    if (importFuture_) {
        QFuture<void> running = *importFuture_;
        co_await running;
    }
    if (!self || disposed_) {
        co_return;
    }
    QCoro::Task<> leaving = _leave(pendingResult_);
    co_await leaving;
}

QCoro::Task<> ScanPageController::_leave(QString result) {
    // closing_ blocks new scans, imports and actions from here on and is never cleared.
    closing_ = true;
    emit changed();
    QPointer<ScanPageController> self(this);
    QCoro::Task<> stoppingPreview = _stopPreview();
    co_await stoppingPreview;
    if (!self || disposed_) {
        co_return;
    }
    QCoro::Task<> stoppingScan = stopScanTask();
    co_await stoppingScan;
    if (!self || disposed_) {
        co_return;
    }
    // canPop_ is set and reported before finished, so the page can release its back navigation
    // first.
    canPop_ = true;
    emit changed();
    // After the next frame, so the page can draw its final state first.
    QTimer::singleShot(0, this, [this, result] {
        // finished_ makes the signal fire at most once.
        if (!finished_ && !disposed_) {
            finished_ = true;
            emit finished(result);
        }
    });
}

QCoro::Task<> ScanPageController::_stopPreview() {
    // Failures are logged, not shown, so leaving and importing proceed even if the preview cannot
    // stop.
    if (!preview_) {
        co_return;
    }
    try {
        QCoro::Task<> stopping = preview_->stop();
        co_await stopping;
    } catch (const std::exception& error) {
        qCWarning(lcScanPage) << "Unable to stop the scan preview:" << error.what();
    }
}

// Preview, open and reveal

void ScanPageController::playPreview(const QString& key) {
    // An unknown key is ignored. The entry is copied into the task, so later list changes do not
    // touch it.
    const auto entry = entries_.entry(key);
    if (!entry) {
        return;
    }
    app::runDetached(playPreviewTask(*entry), "A scan preview");
}

QCoro::Task<> ScanPageController::playPreviewTask(data::MediaScanEntry entry) {
    // Only audio entries are previewed.
    if (!canPreview() || entry.category != "audio") {
        co_return;
    }
    QPointer<ScanPageController> self(this);
    try {
        const auto current = preview_->entry();
        const auto state = preview_->state();
        // Choosing the entry already playing or paused toggles the pause; any other entry starts
        // playing from the beginning.
        if (current && current->key == entry.key &&
            (state == preview::PreviewState::playing || state == preview::PreviewState::paused)) {
            QCoro::Task<> toggling = preview_->togglePause();
            co_await toggling;
        } else {
            QCoro::Task<> playing = preview_->play(std::move(entry));
            co_await playing;
        }
    } catch (...) {
        if (self && !self->disposed_) {
            error_ = scanFailureText(std::current_exception());
            emit changed();
        }
    }
}

void ScanPageController::captureMenuEntry(const QString& key) {
    // A copy is kept when the menu opens, so the chosen action applies to that entry even if the
    // list changes. An unknown key clears it.
    menuEntry_ = entries_.entry(key);
}

void ScanPageController::runMenuAction(const QString& action) {
    if (!menuEntry_) {
        return;
    }
    app::runDetached(sourceActionTask(*menuEntry_, action), "A shell action of the scan page");
}

void ScanPageController::openPreviewed() {
    if (!preview_ || !canOpenExternally()) {
        return;
    }
    const auto entry = preview_->entry();
    if (entry) {
        app::runDetached(sourceActionTask(*entry, QStringLiteral("open")),
                         "Opening the previewed file");
    }
}

QCoro::Task<> ScanPageController::sourceActionTask(data::MediaScanEntry entry, QString action) {
    // Any action other than "open" reveals the entry.
    const bool open = action == QLatin1String("open");
    if (importing_ || closing_ || !resumed_ || disposed_ || (open && !canOpenExternally())) {
        co_return;
    }
    // A newer action, the app leaving the resumed state, or dispose makes this task stale once the
    // preview has stopped.
    const int64_t generation = ++actionGeneration_;
    QPointer<ScanPageController> self(this);
    QCoro::Task<> stopping = _stopPreview();
    co_await stopping;
    if (!self || disposed_ || closing_ || !resumed_ || actionGeneration_ != generation ||
        (open && !canOpenExternally())) {
        co_return;
    }
    ScanSourceActions* actions = _actions();
    try {
        if (!actions) {
            throw std::runtime_error("the scan page has no shell actions");
        }
        QCoro::Task<> acting =
            open ? actions->open(std::move(entry)) : actions->reveal(std::move(entry));
        co_await acting;
    } catch (...) {
        if (self && !disposed_) {
            // Shell failures go to a transient message, not to error_.
            _showMessage(scanFailureText(std::current_exception()));
        }
    }
}

void ScanPageController::_showMessage(const QString& text) {
    if (messages_) {
        messages_->show(text);
    }
}

ScanPageController::PreviewSnapshot ScanPageController::_snapshot() {
    PreviewSnapshot snapshot;
    // Without a preview, the snapshot keeps its default fields.
    if (preview_) {
        snapshot.key = previewKey();
        snapshot.state = int(preview_->state());
        snapshot.error = preview_->errorText();
        snapshot.allowed = preview_->allowed();
    }
    return snapshot;
}

void ScanPageController::_onPreviewChanged() {
    const PreviewSnapshot now = _snapshot();
    // Preview notifications that change none of the key, state, error or allowed flag are dropped.
    if (previewSnapshot_ && *previewSnapshot_ == now) {
        return;
    }
    previewSnapshot_ = now;
    emit changed();
}

// Lifecycle

void ScanPageController::setLifecycleState(int state) {
    if (disposed_) {
        return;
    }
    resumed_ = state == int(toolkit::Lifecycle::State::resumed);
    // Leaving the resumed state makes any pending shell action stale and stops the preview without
    // waiting.
    if (!resumed_) {
        ++actionGeneration_;
        if (preview_) {
            app::runDetached(_stopPreview(), "Stopping the scan preview in the background");
        }
    }
    emit changed();
}

void ScanPageController::dispose() {
    if (disposed_) {
        return;
    }
    // disposed_ is set first so resuming tasks see it. The counters then make every pending scan
    // and action stale before the connections are cut.
    disposed_ = true;
    ++scanGeneration_;
    ++actionGeneration_;
    QObject::disconnect(lifecycleConnection_);
    _disconnectLibrary();
    QObject::disconnect(previewConnection_);
    if (preview_) {
        // Not awaited: the close ends on the shared controller, which outlives the page.
        QFuture<void> closing = preview_->close();
        Q_UNUSED(closing);
        preview_.reset();
    }
    if (source_) {
        source_->cancel();
    }
    // An import started here is cancelled, since nothing will be left to show its result.
    if (importing_ && inputs_.library) {
        inputs_.library->cancelImport();
    }
}

} // namespace quorel::features::library
