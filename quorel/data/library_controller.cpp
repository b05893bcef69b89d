#include "data/library_controller.h"

#include <algorithm>
#include <system_error>

#include <QUuid>

#include "data/file_checks.h"
#include "data/library_errors.h"

namespace quorel::data {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInterrupted = "上次处理已中断，可重新检测或转换。";
constexpr const char* kOriginalMissing = "原文件不可用，请重新导入。";
constexpr const char* kCopyMissing = "播放副本已丢失，请重新转换。";
constexpr const char* kCopyUnreadable = "播放文件不可读，请重新检测或转换。";
constexpr const char* kGroupNameLength = "分组名称请输入 1–40 个字。";
constexpr const char* kGroupNameTaken = "已经有同名分组，请换一个名称。";
constexpr const char* kGroupGone = "分组已不存在，请重新选择。";
constexpr int kMaxGroupName = 40;

// Positions and sort orders count up by one; at the top of the range they stay there rather
// than wrapping round to the front.
int64_t nextAfter(int64_t value) {
    return value == INT64_MAX ? INT64_MAX : value + 1;
}

std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Whether the file can be opened and holds at least one byte.
bool isReadableNonEmpty(const std::string& path) {
    std::error_code error;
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
    const auto it =
        std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.id == id; });
    return it == items_.end() ? nullptr : &*it;
}

const LibraryItem* LibraryController::_byId(const std::string& id) const {
    return const_cast<LibraryController*>(this)->_byId(id);
}

void LibraryController::_notify() {
    sourceKeyCache_.reset();
    if (!disposed_) {
        emit changed();
    }
}

void LibraryController::_replace(const LibraryItem& item) {
    if (disposed_) {
        return;
    }
    LibraryItem* stored = _byId(item.id);
    if (stored == nullptr) {
        return;
    }
    LibraryItem next = item;
    next.groupId = stored->groupId;
    next.groupOrder = stored->groupOrder;
    next.sourceKeys = stored->sourceKeys;
    for (const auto& key : item.sourceKeys) {
        if (std::find(next.sourceKeys.begin(), next.sourceKeys.end(), key) ==
            next.sourceKeys.end()) {
            next.sourceKeys.push_back(key);
        }
    }
    if (!next.contentHash) {
        next.contentHash = stored->contentHash;
    }
    if (!next.originalSize) {
        next.originalSize = stored->originalSize;
    }
    if (!next.originalModifiedMs) {
        next.originalModifiedMs = stored->originalModifiedMs;
    }
    repository_.save(next);
    *stored = std::move(next);
    _notify();
}

void LibraryController::_applyGroupAssignments(const std::vector<LibraryItem>& items) {
    for (const auto& item : items) {
        if (LibraryItem* stored = _byId(item.id)) {
            *stored = item;
        }
    }
}

QCoro::Task<> LibraryController::initialize() {
    auto groups = repository_.loadGroups();
    auto items = repository_.loadItems();
    groups_.insert(groups_.end(), std::make_move_iterator(groups.begin()),
                   std::make_move_iterator(groups.end()));
    items_.insert(items_.end(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));

    const std::vector<LibraryItem> snapshot = items_;
    for (const auto& original : snapshot) {
        LibraryItem item = original;
        bool changedItem = false;
        if (item.status == LibraryStatus::converting || item.status == LibraryStatus::queued ||
            item.status == LibraryStatus::checking) {
            item = item.copyWith({.status = LibraryStatus::needsConversion,
                                  .error = kInterrupted,
                                  .clearPlayable = true});
            changedItem = true;
        }
        const bool originalExists = isExistingFile(item.originalPath);
        if (originalExists) {
            availableOriginals_.insert(item.id);
        } else {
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
    for (const auto& item : items_) {
        if (item.groupId == groupId) {
            members.push_back(item);
        }
    }
    if (groupId) {
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            if (a.groupOrder != b.groupOrder) {
                return a.groupOrder < b.groupOrder;
            }
            return a.id < b.id;
        });
    }
    return members;
}

int64_t LibraryController::_nextGroupOrder(const std::string& groupId) const {
    const auto members = itemsInGroup(groupId);
    return members.empty() ? 0 : nextAfter(members.back().groupOrder);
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
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].groupOrder = static_cast<int64_t>(i);
    }
    repository_.saveGroupAssignments(members);
    _applyGroupAssignments(members);
    _notify();
}

void LibraryController::moveItemsToGroup(const std::vector<std::string>& ids,
                                         const std::optional<std::string>& groupId) {
    if (groupId && !groupById(*groupId)) {
        throw FormatException(kGroupGone);
    }
    int64_t next = groupId ? _nextGroupOrder(*groupId) : 0;
    std::vector<LibraryItem> changedItems;
    std::set<std::string> seen;
    for (const auto& id : ids) {
        if (!seen.insert(id).second) {
            continue;
        }
        const LibraryItem* item = _byId(id);
        if (item == nullptr || item->groupId == groupId) {
            continue;
        }
        if (groupId) {
            changedItems.push_back(item->copyWith({.groupId = groupId, .groupOrder = next}));
            next = nextAfter(next);
        } else {
            changedItems.push_back(item->copyWith({.groupOrder = 0, .clearGroup = true}));
        }
    }
    repository_.saveGroupAssignments(changedItems);
    _applyGroupAssignments(changedItems);
    _notify();
}

std::string LibraryController::_groupName(const std::string& name,
                                          const std::optional<std::string>& exceptId) const {
    const QString trimmed = QString::fromStdString(name).trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxGroupName) {
        throw FormatException(kGroupNameLength);
    }
    const QString lower = trimmed.toLower();
    for (const auto& group : groups_) {
        if (exceptId && group.id == *exceptId) {
            continue;
        }
        if (QString::fromStdString(group.name).toLower() == lower) {
            throw FormatException(kGroupNameTaken);
        }
    }
    return trimmed.toStdString();
}

LibraryGroup LibraryController::createGroup(const std::string& name) {
    LibraryGroup group{newUuid(), _groupName(name),
                       groups_.empty() ? 0 : nextAfter(groups_.back().sortOrder)};
    repository_.saveGroup(group);
    groups_.push_back(group);
    _notify();
    return group;
}

void LibraryController::renameGroup(const std::string& id, const std::string& name) {
    const auto group = groupById(id);
    if (!group) {
        return;
    }
    const LibraryGroup renamed = group->copyWith(_groupName(name, id));
    repository_.saveGroup(renamed);
    for (auto& stored : groups_) {
        if (stored.id == id) {
            stored = renamed;
        }
    }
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
    repository_.saveGroupAssignments(members, id);
    _applyGroupAssignments(members);
    std::erase_if(groups_, [&](const auto& group) { return group.id == id; });
    _notify();
}

QCoro::Task<> LibraryController::remove(std::string id) {
    const LibraryItem* item = _byId(id);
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
        const auto status = fs::symlink_status(path, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            throw FileSystemException("Cannot delete: " + error.message(), path);
        }
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
            continue;
        }
        if (!fs::remove(path, error) && error) {
            throw FileSystemException("Deletion failed: " + error.message(), path);
        }
    }
    repository_.remove(id);
    std::erase_if(items_, [&](const auto& stored) { return stored.id == id; });
    availableOriginals_.erase(id);
    _notify();
}

QCoro::Task<bool> LibraryController::validateForPlayback(std::string id) {
    const LibraryItem* item = _byId(id);
    if (item == nullptr || item->status != LibraryStatus::ready || !item->playablePath) {
        co_return false;
    }
    if (isReadableNonEmpty(*item->playablePath)) {
        co_return true;
    }
    bool originalExists = false;
    try {
        originalExists = isExistingFile(item->originalPath);
    } catch (const FileSystemException&) {
        originalExists = false;
    }
    if (!originalExists) {
        availableOriginals_.erase(id);
    }
    _replace(item->copyWith(
        {.status = LibraryStatus::unavailable, .error = kCopyUnreadable, .clearPlayable = true}));
    co_return false;
}

void LibraryController::cancelImport() {
    importCancelled_ = true;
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
        const std::set<uint64_t> running = trackedWork_;
        auto anyRunning = [&] {
            return std::any_of(running.begin(), running.end(),
                               [&](uint64_t work) { return trackedWork_.contains(work); });
        };
        while (anyRunning()) {
            co_await qCoro(this, &LibraryController::trackedWorkEnded);
        }
    }
    if (!disposed_) {
        dispose();
    }
}

void LibraryController::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    importStop_->closing = true;
    cancelImport();
    _cancelAllConversions();
    instanceLock_.reset();
    disconnect(this, &LibraryController::changed, nullptr, nullptr);
}

} // namespace quorel::data
