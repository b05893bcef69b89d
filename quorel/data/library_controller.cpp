/*
 * Keeps the library in memory. Items are stored oldest first in items_, and slots_ maps each id to
 * its position, while every index reported to listeners counts from the newest. Mutations are
 * saved through repository_ before memory changes. They are then announced by a specific signal
 * and a final _notify, which compares a snapshot of the progress fields and emits only what
 * differs. Group positions and source keys are caches that are marked stale on change and rebuilt
 * on the next read.
 */
#include "data/library_controller.h"

#include <algorithm>
#include <system_error>

#include <QUuid>

#include "data/file_checks.h"
#include "data/library_errors.h"

namespace quorel::data {

namespace fs = std::filesystem;

namespace {

// User-facing texts, stored as an item's error or thrown as FormatException.
constexpr const char* kInterrupted = "上次处理已中断，可重新检测或转换。";
constexpr const char* kOriginalMissing = "原文件不可用，请重新导入。";
constexpr const char* kCopyMissing = "播放副本已丢失，请重新转换。";
constexpr const char* kCopyUnreadable = "播放文件不可读，请重新检测或转换。";
constexpr const char* kGroupNameLength = "分组名称请输入 1–40 个字。";
constexpr const char* kGroupNameTaken = "已经有同名分组，请换一个名称。";
constexpr const char* kGroupGone = "分组已不存在，请重新选择。";
// Compared with the trimmed QString's size, which counts UTF-16 units, so a character outside the
// basic plane counts as two.
constexpr int kMaxGroupName = 40;

// Positions and sort orders count up by one; at the top of the range they stay there rather
// than wrapping round to the front.
int64_t nextAfter(int64_t value) {
    // A capped value can repeat, so two members may share an order; _rebuildGroupPositions then
    // breaks the tie by id.
    return value == INT64_MAX ? INT64_MAX : value + 1;
}

std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Whether the file can be opened and holds at least one byte.
bool isReadableNonEmpty(const std::string& path) {
    std::error_code error;
    // is_regular_file follows links, so a link to a non-empty file passes; an empty file gives
    // length 0 and answers false.
    if (!fs::is_regular_file(path, error) || error) {
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file) : -1;
    std::fclose(file);
    return ok && length > 0;
}

} // namespace

LibraryController::LibraryController(MediaBackend& backend, LibraryRepository& repository,
                                     QObject* parent)
    : QObject(parent), backend_(backend), repository_(repository) {}

LibraryController::~LibraryController() = default;

QString LibraryController::importName() const {
    return importName_ ? QString::fromStdString(*importName_) : QString();
}

QString LibraryController::notice() const {
    return notice_ ? QString::fromStdString(*notice_) : QString();
}

LibraryItem* LibraryController::_byId(const std::string& id) {
    const auto slot = slots_.find(id);
    // The pointer stays valid only until items_ next grows or shrinks.
    return slot == slots_.end() ? nullptr : &items_[slot->second];
}

const LibraryItem* LibraryController::_byId(const std::string& id) const {
    // The non-const overload only looks up, so the const one reuses it.
    return const_cast<LibraryController*>(this)->_byId(id);
}

std::vector<LibraryItem> LibraryController::items() const {
    // Reversed so the newest item comes first, which is the order every reported index uses.
    return {items_.rbegin(), items_.rend()};
}

int LibraryController::indexOf(const std::string& id) const {
    const auto slot = slots_.find(id);
    // With 3 items, slot 0 (the oldest) is index 2, and slot 2 is index 0.
    return slot == slots_.end() ? -1 : static_cast<int>(items_.size() - 1 - slot->second);
}

int LibraryController::groupIndexOf(const std::string& id) const {
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (groups_[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void LibraryController::_rebuildGroupPositions() const {
    groupMembers_.clear();
    groupIndexes_.clear();
    std::unordered_map<std::string, std::vector<const LibraryItem*>> members;
    // Const, but fills the mutable caches. Members are gathered newest first and then ordered by
    // groupOrder with ties broken by id, so the result does not depend on load order.
    for (const auto& item : std::views::reverse(items_)) {
        if (item.groupId) {
            members[*item.groupId].push_back(&item);
        }
    }
    for (auto& [groupId, list] : members) {
        std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
            if (a->groupOrder != b->groupOrder) {
                return a->groupOrder < b->groupOrder;
            }
            return a->id < b->id;
        });
        auto& ids = groupMembers_[groupId];
        ids.reserve(list.size());
        for (const auto* item : list) {
            groupIndexes_[item->id] = static_cast<int>(ids.size());
            ids.push_back(item->id);
        }
    }
    groupPositionsStale_ = false;
}

GroupPosition LibraryController::positionInGroup(const std::string& id) const {
    const LibraryItem* item = _byId(id);
    if (item == nullptr || !item->groupId) {
        return {};
    }
    if (groupPositionsStale_) {
        _rebuildGroupPositions();
    }
    const auto index = groupIndexes_.find(id);
    if (index == groupIndexes_.end()) {
        return {};
    }
    // The index is zero-based and the second value is the member count: the third of five gives
    // {2, 5}.
    return {index->second, static_cast<int>(groupMembers_[*item->groupId].size())};
}

const std::vector<std::string>&
LibraryController::groupMemberIds(const std::string& groupId) const {
    // Unknown groups share this empty list; the returned reference lasts until the caches are next
    // rebuilt.
    static const std::vector<std::string> none;
    if (groupPositionsStale_) {
        _rebuildGroupPositions();
    }
    const auto found = groupMembers_.find(groupId);
    return found == groupMembers_.end() ? none : found->second;
}

void LibraryController::_insertItem(LibraryItem item) {
    const std::string id = item.id;
    if (item.groupId) {
        // A new member goes after the group's last one, so the positions grow in place.
        bool appended = false;
        if (!groupPositionsStale_) {
            auto& ids = groupMembers_[*item.groupId];
            const LibraryItem* last = ids.empty() ? nullptr : _byId(ids.back());
            // Appends only when the new order is above the last member's. With last 4, a new 5
            // goes to the end, while a new 4 might sort earlier by id, so the caches go stale
            // instead. A last member that cannot be found also forces a rebuild.
            if (last == nullptr ? ids.empty() : last->groupOrder < item.groupOrder) {
                groupIndexes_[id] = static_cast<int>(ids.size());
                ids.push_back(id);
                appended = true;
            }
        }
        if (!appended) {
            groupPositionsStale_ = true;
        }
    }
    // Pushing to the back makes the item the newest, which is why the signal carries index 0.
    slots_[id] = items_.size();
    items_.push_back(std::move(item));
    availableOriginals_.insert(id);
    sourceKeysStale_ = true;
    if (!disposed_) {
        emit itemInserted(QString::fromStdString(id), 0);
    }
}

void LibraryController::_eraseItem(const std::string& id) {
    const auto slot = slots_.find(id);
    if (slot == slots_.end()) {
        return;
    }
    const size_t at = slot->second;
    // Taken before erasing, in newest-first terms, for itemRemoved.
    const int index = static_cast<int>(items_.size() - 1 - at);
    if (items_[at].groupId) {
        groupPositionsStale_ = true;
    }
    slots_.erase(slot);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    // Every later item moves down one place, so its slot is renumbered.
    for (size_t i = at; i < items_.size(); ++i) {
        slots_[items_[i].id] = i;
    }
    availableOriginals_.erase(id);
    sourceKeysStale_ = true;
    if (!disposed_) {
        emit itemRemoved(QString::fromStdString(id), index);
    }
}

void LibraryController::_setAvailable(const std::string& id, bool available) {
    const bool changedSet =
        available ? availableOriginals_.insert(id).second : availableOriginals_.erase(id) > 0;
    // Only a real change to the set invalidates the source-key cache.
    if (changedSet) {
        sourceKeysStale_ = true;
    }
}

void LibraryController::_notify() {
    // Once disposed, nothing is emitted and the snapshot is not updated.
    if (disposed_) {
        return;
    }
    const Announced now{importing_,          importDone_, importTotal_, importName_,
                        conversionProgress_, notice_,     items_.size()};
    // Each signal fires only when its own fields differ from the last announcement; changed fires
    // on every call.
    const Announced before = std::exchange(announced_, now);
    if (now.count != before.count) {
        emit itemCountChanged();
    }
    if (now.importing != before.importing || now.importDone != before.importDone ||
        now.importTotal != before.importTotal || now.importName != before.importName ||
        now.conversionProgress != before.conversionProgress) {
        emit progressChanged();
    }
    if (now.notice != before.notice) {
        emit noticeChanged();
    }
    if (sourceKeysStale_) {
        sourceKeysStale_ = false;
        sourceKeyCache_.reset();
        emit sourceKeysChanged();
    }
    emit changed();
}

void LibraryController::_replace(const LibraryItem& item) {
    if (disposed_) {
        // After dispose, a replace does nothing and saves nothing.
        return;
    }
    LibraryItem* stored = _byId(item.id);
    if (stored == nullptr) {
        return;
    }
    const std::string id = item.id;
    LibraryItem next = item;
    // Group membership and order stay as stored, so an incoming item cannot change them here.
    next.groupId = stored->groupId;
    next.groupOrder = stored->groupOrder;
    next.sourceKeys = stored->sourceKeys;
    // Source keys merge, keeping the stored ones first: [a, b] plus [b, c] gives [a, b, c].
    for (const auto& key : item.sourceKeys) {
        if (std::find(next.sourceKeys.begin(), next.sourceKeys.end(), key) ==
            next.sourceKeys.end()) {
            next.sourceKeys.push_back(key);
        }
    }
    // Hash, size and modification time are kept when the incoming item lacks them.
    if (!next.contentHash) {
        next.contentHash = stored->contentHash;
    }
    if (!next.originalSize) {
        next.originalSize = stored->originalSize;
    }
    if (!next.originalModifiedMs) {
        next.originalModifiedMs = stored->originalModifiedMs;
    }
    // Saved before the stored copy changes, so a save that throws leaves memory untouched.
    repository_.save(next);
    if (next.sourceKeys != stored->sourceKeys) {
        sourceKeysStale_ = true;
    }
    *stored = std::move(next);
    emit itemReplaced(QString::fromStdString(id), indexOf(id));
    _notify();
}

void LibraryController::_applyGroupAssignments(const std::vector<LibraryItem>& items) {
    QStringList ids;
    for (const auto& item : items) {
        if (LibraryItem* stored = _byId(item.id)) {
            *stored = item;
            ids.push_back(QString::fromStdString(item.id));
        }
    }
    // When nothing known changed, no signal is sent and the caches stay fresh.
    if (ids.isEmpty()) {
        return;
    }
    groupPositionsStale_ = true;
    if (!disposed_) {
        emit itemsRegrouped(ids);
    }
}

QCoro::Task<> LibraryController::initialize() {
    auto groups = repository_.loadGroups();
    auto items = repository_.loadItems();
    groups_.insert(groups_.end(), std::make_move_iterator(groups.begin()),
                   std::make_move_iterator(groups.end()));
    // Loaded newest first; stored oldest first.
    items_.reserve(items_.size() + items.size());
    for (auto& item : std::views::reverse(items)) {
        // An id that is already present is skipped, so among duplicates the oldest copy wins, and
        // a second initialize adds no repeats.
        if (slots_.contains(item.id)) {
            continue;
        }
        slots_[item.id] = items_.size();
        items_.push_back(std::move(item));
    }
    groupPositionsStale_ = true;
    sourceKeysStale_ = true;

    // Walks a copy because _replace overwrites entries of items_.
    const std::vector<LibraryItem> snapshot = items_;
    for (const auto& original : snapshot) {
        LibraryItem item = original;
        bool changedItem = false;
        if (item.status == LibraryStatus::converting || item.status == LibraryStatus::queued ||
            item.status == LibraryStatus::checking) {
            // Interrupted work is not resumed: the playable copy is dropped and the item needs
            // conversion again.
            item = item.copyWith({.status = LibraryStatus::needsConversion,
                                  .error = kInterrupted,
                                  .clearPlayable = true});
            changedItem = true;
        }
        const bool originalExists = isExistingFile(item.originalPath);
        if (originalExists) {
            _setAvailable(item.id, true);
        } else {
            // A missing original overrides the earlier repair; the item becomes unavailable and
            // stays out of availableOriginals_.
            item = item.copyWith({.status = LibraryStatus::unavailable,
                                  .error = kOriginalMissing,
                                  .clearPlayable = true});
            changedItem = true;
        }
        if (originalExists && item.status == LibraryStatus::ready && item.playablePath &&
            !isExistingFile(*item.playablePath)) {
            item = item.copyWith({.status = LibraryStatus::needsConversion,
                                  .error = kCopyMissing,
                                  .clearPlayable = true});
            changedItem = true;
        }
        if (changedItem) {
            _replace(item);
        }
    }
    _sweepLeftovers();
    if (!disposed_) {
        emit itemsLoaded();
        emit groupsChanged();
    }
    _notify();
    co_return;
}

std::optional<LibraryGroup> LibraryController::groupById(const std::string& id) const {
    const auto it = std::find_if(groups_.begin(), groups_.end(),
                                 [&](const auto& group) { return group.id == id; });
    if (it == groups_.end()) {
        return std::nullopt;
    }
    return *it;
}

std::vector<LibraryItem>
LibraryController::itemsInGroup(const std::optional<std::string>& groupId) const {
    std::vector<LibraryItem> members;
    if (groupId) {
        for (const auto& id : groupMemberIds(*groupId)) {
            members.push_back(*_byId(id));
        }
        return members;
    }
    for (const auto& item : itemsView()) {
        if (!item.groupId) {
            members.push_back(item);
        }
    }
    return members;
}

int64_t LibraryController::_nextGroupOrder(const std::string& groupId) const {
    const auto& members = groupMemberIds(groupId);
    // An empty group starts at 0; otherwise the new order is one past the last member's.
    return members.empty() ? 0 : nextAfter(_byId(members.back())->groupOrder);
}

void LibraryController::moveItemInGroup(const std::string& id, int64_t delta) {
    const LibraryItem* item = _byId(id);
    if (item == nullptr || !item->groupId || delta == 0) {
        return;
    }
    auto members = itemsInGroup(item->groupId);
    const auto found = std::find_if(members.begin(), members.end(),
                                    [&](const auto& member) { return member.id == id; });
    const auto index = static_cast<int64_t>(found - members.begin());
    const auto last = static_cast<int64_t>(members.size()) - 1;
    // Clamp index + delta into 0..last without forming a sum that could overflow.
    int64_t target = 0;
    if (delta < 0) {
        // With index 2 and last 4, delta -5 gives 0, delta 10 gives 4, and delta 1 gives 3.
        target = delta <= -index ? 0 : index + delta;
    } else {
        target = delta >= last - index ? last : index + delta;
    }
    if (target == index) {
        return;
    }
    LibraryItem moving = std::move(members[static_cast<size_t>(index)]);
    members.erase(members.begin() + index);
    members.insert(members.begin() + target, std::move(moving));
    // All members are renumbered 0..n-1 and saved, which also removes gaps and shared orders.
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].groupOrder = static_cast<int64_t>(i);
    }
    repository_.saveGroupAssignments(members);
    _applyGroupAssignments(members);
    _notify();
}

void LibraryController::moveItemsToGroup(const std::vector<std::string>& ids,
                                         const std::optional<std::string>& groupId) {
    // Moving into a group that no longer exists throws; a null groupId moves items out of any
    // group.
    if (groupId && !groupById(*groupId)) {
        throw FormatException(kGroupGone);
    }
    int64_t next = groupId ? _nextGroupOrder(*groupId) : 0;
    std::vector<LibraryItem> changedItems;
    std::set<std::string> seen;
    for (const auto& id : ids) {
        // A repeated id is handled once, and items already in the target are left alone.
        if (!seen.insert(id).second) {
            continue;
        }
        const LibraryItem* item = _byId(id);
        if (item == nullptr || item->groupId == groupId) {
            continue;
        }
        if (groupId) {
            // New members get consecutive orders after the group's last member, in the order of
            // `ids`.
            changedItems.push_back(item->copyWith({.groupId = groupId, .groupOrder = next}));
            next = nextAfter(next);
        } else {
            changedItems.push_back(item->copyWith({.groupOrder = 0, .clearGroup = true}));
        }
    }
    // An empty list still reaches the repository and _notify; _applyGroupAssignments then emits
    // nothing.
    repository_.saveGroupAssignments(changedItems);
    _applyGroupAssignments(changedItems);
    _notify();
}

std::string LibraryController::_groupName(const std::string& name,
                                          const std::optional<std::string>& exceptId) const {
    // "  Rock " becomes "Rock"; an empty name or one longer than 40 units throws.
    const QString trimmed = QString::fromStdString(name).trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxGroupName) {
        throw FormatException(kGroupNameLength);
    }
    const QString lower = trimmed.toLower();
    for (const auto& group : groups_) {
        // exceptId lets a renamed group keep its own name, including a change of case only.
        if (exceptId && group.id == *exceptId) {
            continue;
        }
        // The comparison ignores case, so "rock" clashes with "Rock".
        if (QString::fromStdString(group.name).toLower() == lower) {
            throw FormatException(kGroupNameTaken);
        }
    }
    return trimmed.toStdString();
}

LibraryGroup LibraryController::createGroup(const std::string& name) {
    // sortOrder follows the last group in groups_, not the largest sortOrder.
    LibraryGroup group{newUuid(), _groupName(name),
                       groups_.empty() ? 0 : nextAfter(groups_.back().sortOrder)};
    repository_.saveGroup(group);
    groups_.push_back(group);
    emit groupsChanged();
    _notify();
    return group;
}

void LibraryController::renameGroup(const std::string& id, const std::string& name) {
    const auto group = groupById(id);
    if (!group) {
        return;
    }
    // Throws on an invalid or taken name; an unknown id returned silently above.
    const LibraryGroup renamed = group->copyWith(_groupName(name, id));
    repository_.saveGroup(renamed);
    for (auto& stored : groups_) {
        if (stored.id == id) {
            stored = renamed;
        }
    }
    emit groupsChanged();
    _notify();
}

void LibraryController::deleteGroup(const std::string& id) {
    if (!groupById(id)) {
        return;
    }
    auto members = itemsInGroup(id);
    for (auto& member : members) {
        member = member.copyWith({.groupOrder = 0, .clearGroup = true});
    }
    // Members are released before the group leaves groups_.
    repository_.saveGroupAssignments(members, id);
    _applyGroupAssignments(members);
    std::erase_if(groups_, [&](const auto& group) { return group.id == id; });
    groupPositionsStale_ = true;
    emit groupsChanged();
    _notify();
}

QCoro::Task<> LibraryController::remove(std::string id) {
    const LibraryItem* item = _byId(id);
    // Refused silently while conversionTokens_ holds the item's id.
    if (item == nullptr || conversionTokens_.contains(id)) {
        co_return;
    }
    std::vector<std::string> paths{item->originalPath};
    if (item->playablePath && *item->playablePath != item->originalPath) {
        paths.push_back(*item->playablePath);
    }
    for (const auto& path : paths) {
        if (!isWithinFolder(repository_.directory(), path)) {
            continue; // never delete outside the data folder
        }
        std::error_code error;
        // symlink_status looks at the entry itself, so a link is removed and its target kept; a
        // missing file gives not_found and is skipped.
        const auto status = fs::symlink_status(path, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            throw FileSystemException("Cannot delete: " + error.message(), path);
        }
        // Folders and other special entries are skipped, not deleted.
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
            continue;
        }
        if (!fs::remove(path, error) && error) {
            throw FileSystemException("Deletion failed: " + error.message(), path);
        }
    }
    // Files are removed first, so a failed deletion throws while the row is still saved.
    repository_.remove(id);
    _eraseItem(id);
    _notify();
}

QCoro::Task<bool> LibraryController::validateForPlayback(std::string id) {
    const LibraryItem* item = _byId(id);
    if (item == nullptr || item->status != LibraryStatus::ready || !item->playablePath) {
        co_return false;
    }
    // An empty or unreadable copy falls through to marking the item.
    if (isReadableNonEmpty(*item->playablePath)) {
        co_return true;
    }
    bool originalExists = false;
    // A status check that throws counts as a missing original.
    try {
        originalExists = isExistingFile(item->originalPath);
    } catch (const FileSystemException&) {
        originalExists = false;
    }
    if (!originalExists) {
        _setAvailable(id, false);
    }
    // The item becomes unavailable either way; only the original's availability follows the check.
    _replace(item->copyWith(
        {.status = LibraryStatus::unavailable, .error = kCopyUnreadable, .clearPlayable = true}));
    co_return false;
}

void LibraryController::cancelImport() {
    importCancelled_ = true;
    // The atomic flag is what a copy or hash running on the file pool sees.
    importStop_->cancelled = true;
    if (activeScanSource_) {
        activeScanSource_->cancel();
    }
}

void LibraryController::_cancelAllConversions() {
    // A cancel callback may change the map; walk a copy.
    std::vector<std::shared_ptr<ConversionToken>> tokens;
    for (const auto& [id, token] : conversionTokens_) {
        tokens.push_back(token);
    }
    for (const auto& token : tokens) {
        token->cancel();
    }
}

QCoro::Task<> LibraryController::close() {
    closing_ = true;
    importStop_->closing = true;
    cancelImport();
    _cancelAllConversions();
    while (!trackedWork_.empty()) {
        // Waits until none of this snapshot remains; the outer loop then catches work started
        // meanwhile.
        const std::set<uint64_t> running = trackedWork_;
        auto anyRunning = [&] {
            return std::any_of(running.begin(), running.end(),
                               [&](uint64_t work) { return trackedWork_.contains(work); });
        };
        while (anyRunning()) {
            // Each trackedWorkEnded signal triggers a recheck of the snapshot.
            co_await qCoro(this, &LibraryController::trackedWorkEnded);
        }
    }
    if (!disposed_) {
        dispose();
    }
}

void LibraryController::dispose() {
    // Repeated calls do nothing.
    if (disposed_) {
        return;
    }
    disposed_ = true;
    importStop_->closing = true;
    cancelImport();
    _cancelAllConversions();
    // Dropping the lock closes its descriptor, which frees the folder for another process.
    instanceLock_.reset();
    // Removes every receiver of changed.
    disconnect(this, &LibraryController::changed, nullptr, nullptr);
}

} // namespace quorel::data
