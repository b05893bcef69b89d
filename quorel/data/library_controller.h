#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include "data/duplicate_index.h"
#include "data/import_file_steps.h"
#include "data/import_stop.h"
#include "data/leftover_sweep.h"
#include "data/library_group.h"
#include "data/library_item.h"
#include "data/library_repository.h"
#include "data/media_backend.h"
#include "data/media_import_result.h"
#include "data/media_scan_entry.h"
#include "data/media_scan_source.h"
#include "data/source_key_set.h"

namespace quorel::data {

// Where an item stands in its group's order: `index` of `count` members (-1 of 0 when ungrouped).
struct GroupPosition {
    int index = -1;
    int count = 0;

    bool first() const { return index == 0; }
    bool last() const { return index >= 0 && index == count - 1; }
    bool operator==(const GroupPosition&) const = default;
};

// The one in-memory owner of this device's media library. Every change is stored through the
// repository first and only then applied in memory, so a failed write leaves the lists as they
// were; `changed` is emitted after each change, after the typed signals that say what changed.
// Runs on the application's event loop only.
//
// Library order is newest import first. The items are stored oldest first, so an import appends
// and no stored index moves; an index of library order is the stored one read from the end.
class LibraryController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool importing READ importing NOTIFY progressChanged)
    Q_PROPERTY(qint64 importDone READ importDone NOTIFY progressChanged)
    Q_PROPERTY(qint64 importTotal READ importTotal NOTIFY progressChanged)
    Q_PROPERTY(QString importName READ importName NOTIFY progressChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(double conversionProgress READ conversionProgress NOTIFY progressChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY itemCountChanged)

public:
    LibraryController(MediaBackend& backend, LibraryRepository& repository,
                      QObject* parent = nullptr);
    ~LibraryController() override;

    // Loads groups and items and repairs what the last run left unfinished or what vanished.
    QCoro::Task<> initialize();

    // A copy of every item in library order; screens use the non-copying access below.
    std::vector<LibraryItem> items() const;
    std::vector<LibraryGroup> groups() const { return groups_; }
    std::optional<LibraryGroup> groupById(const std::string& id) const;
    // Ungrouped items in list order, or a group's members by groupOrder, then id.
    std::vector<LibraryItem> itemsInGroup(const std::optional<std::string>& groupId) const;

    // Screens' access, without copies. Indexes are of library order (0 = newest).
    int itemCount() const { return static_cast<int>(items_.size()); }
    // `index` must be in 0..itemCount()-1.
    const LibraryItem& itemAt(int index) const {
        return items_[items_.size() - 1 - static_cast<size_t>(index)];
    }
    // -1 when no item has the id.
    int indexOf(const std::string& id) const;
    const LibraryItem* itemById(const std::string& id) const { return _byId(id); }
    // Every item in library order, as a view over the store.
    auto itemsView() const { return std::views::reverse(items_); }
    const std::vector<LibraryGroup>& groupList() const { return groups_; }
    // -1 when no group has the id.
    int groupIndexOf(const std::string& id) const;
    // The item's place in its group, computed once per regrouping.
    GroupPosition positionInGroup(const std::string& id) const;
    // The ids of a group's members in group order (empty for an unknown group).
    const std::vector<std::string>& groupMemberIds(const std::string& groupId) const;

    void moveItemInGroup(const std::string& id, int64_t delta);
    void moveItemsToGroup(const std::vector<std::string>& ids,
                          const std::optional<std::string>& groupId);
    LibraryGroup createGroup(const std::string& name);
    void renameGroup(const std::string& id, const std::string& name);
    void deleteGroup(const std::string& id);

    // Deletes the item's files (only inside the data folder) and its row.
    QCoro::Task<> remove(std::string id);
    // Whether the item's playback copy can be read now; an unreadable one makes it unavailable.
    QCoro::Task<bool> validateForPlayback(std::string id);

    // Imports (library_import.cpp, library_duplicates.cpp). A picked file as the picker gives it.
    struct PickedFile {
        std::string name;
        std::string path;
    };
    // Copies each file into the library and has it inspected; one failing file sets a notice and
    // the others go on. Returns at once while another import runs or the controller closes.
    QCoro::Task<> importFiles(std::vector<PickedFile> files);
    // Imports scan entries through the source that found them, recognising content the library
    // already holds; into `groupId` when given. Throws StateError while another import runs.
    QCoro::Task<MediaImportResult> importScanned(std::vector<MediaScanEntry> entries,
                                                 std::shared_ptr<MediaScanSource> source,
                                                 std::optional<std::string> groupId);
    // Whether the entry's source key belongs to an item whose original is available.
    bool isSourceImported(const MediaScanEntry& entry);
    // Looks at every item's original again; notifies when the available set changed.
    QCoro::Task<> refreshAvailableOriginals();

    // Inspection and conversion
    // Inspects the item's stored original and sets its status from what it found. Tracked;
    // never fails: its failures become the item's state. Does nothing while closing.
    QCoro::Task<> inspectItem(std::string id);
    // Queues the item for a playback copy; conversions run one at a time, in request order.
    void requestConversion(const std::string& id);
    // Cancels a waiting conversion at once, or the running one at its next step.
    void cancelConversion(const std::string& id);
    // Whether this process owns the data folder (and swept it at start-up).
    bool ownsDataFolder() const { return instanceLock_ && instanceLock_->held(); }

    void cancelImport();
    QCoro::Task<> close();
    void dispose();

    bool importing() const { return importing_; }
    qint64 importDone() const { return importDone_; }
    qint64 importTotal() const { return importTotal_; }
    QString importName() const;
    QString notice() const;
    double conversionProgress() const { return conversionProgress_; }
    bool isClosing() const { return closing_; }
    bool isDisposed() const { return disposed_; }
    // Items whose stored original is known to exist.
    const std::set<std::string>& availableOriginals() const { return availableOriginals_; }

signals:
    void changed();
    // An item joined the library at `index` (always 0: imports are the newest).
    void itemInserted(const QString& id, int index);
    // The item at `index` has new values; its group and place are unchanged.
    void itemReplaced(const QString& id, int index);
    // The item that stood at `index` is gone.
    void itemRemoved(const QString& id, int index);
    // These items have a new group or a new place in their group.
    void itemsRegrouped(const QStringList& ids);
    // The whole list was (re)loaded.
    void itemsLoaded();
    void itemCountChanged();
    // A group was created, renamed or deleted.
    void groupsChanged();
    // The import's flag, counts or name, or the conversion's progress.
    void progressChanged();
    void noticeChanged();
    // What isSourceImported answers may have changed (source keys or available originals).
    void sourceKeysChanged();
    // Internal: a tracked operation ended; close() waits on it.
    void trackedWorkEnded();

private:
    // Lets the tests stand in for the conversion queue that fills the tokens.
    friend struct LibraryControllerTestAccess;

    LibraryItem* _byId(const std::string& id);
    const LibraryItem* _byId(const std::string& id) const;
    // Emits the typed signals for what changed since the last call, then `changed`.
    void _notify();
    // The store's edits; each emits its typed signal (the caller then notifies).
    void _insertItem(LibraryItem item);
    void _eraseItem(const std::string& id);
    void _setAvailable(const std::string& id, bool available);
    void _rebuildGroupPositions() const;
    // Stores the item merged with its stored record (group, source keys, known hash), then
    // puts it in place of the stored one and notifies.
    void _replace(const LibraryItem& item);
    void _applyGroupAssignments(const std::vector<LibraryItem>& items);
    std::string _groupName(const std::string& name,
                           const std::optional<std::string>& exceptId = std::nullopt) const;
    // The position after the group's last member (0 for an empty group), never overflowing.
    int64_t _nextGroupOrder(const std::string& groupId) const;
    void _cancelAllConversions();

    // Imports.
    bool _importStopRequested() const;
    QCoro::Task<> _importFiles(std::vector<PickedFile> files);
    QCoro::Task<MediaImportResult> _importScanned(std::vector<MediaScanEntry> entries,
                                                  std::shared_ptr<MediaScanSource> source,
                                                  std::optional<std::string> groupId);
    // The digest with the file's status right before and after reading, off the event loop;
    // with `checkCancellation` a cancelled import stops it at its next chunk, closing always.
    QCoro::Task<HashedFile> _hashFile(std::string file, bool checkCancellation = false,
                                      bool noFollow = false);
    QCoro::Task<> _buildDuplicateIndex(DuplicateIndex& index);
    // The current record of an item, through the index's position hint.
    LibraryItem* _indexedById(DuplicateIndex& index, const std::string& id);
    // The id of the item holding content with this digest and size, or absent.
    QCoro::Task<std::optional<std::string>> _findDuplicate(std::string hash, int64_t size,
                                                           DuplicateIndex& index);
    QCoro::Task<> _refreshAvailableOriginals();

    // Inspection and conversion
    QCoro::Task<> _inspectItem(std::string id);
    QCoro::Task<> _drain();
    // One conversion's steps, from the engine job to the item naming its copy.
    QCoro::Task<> _convertItem(LibraryItem item, std::string temporary, std::string final,
                               std::shared_ptr<ConversionToken> token, bool& moved);
    // Deletes the file when it exists; a file-system failure only sets the notice.
    QCoro::Task<> _deletePartial(std::string file);
    void _sweepLeftovers();

    // Runs an operation as tracked work that close() waits for; failures reach the caller.
    template <typename T>
    QCoro::Task<T> _track(QCoro::Task<T> operation);

    MediaBackend& backend_;
    LibraryRepository& repository_;
    // Oldest first (library order reversed), with each id's stored index.
    std::vector<LibraryItem> items_;
    std::unordered_map<std::string, size_t> slots_;
    std::vector<LibraryGroup> groups_;
    // Group order per group and each grouped item's index in it, rebuilt after a regrouping.
    mutable std::unordered_map<std::string, std::vector<std::string>> groupMembers_;
    mutable std::unordered_map<std::string, int> groupIndexes_;
    mutable bool groupPositionsStale_ = true;
    // What _notify last announced.
    struct Announced {
        bool importing = false;
        int64_t importDone = 0;
        int64_t importTotal = 0;
        std::optional<std::string> importName;
        double conversionProgress = 0;
        std::optional<std::string> notice;
        size_t count = 0;
    };
    Announced announced_;
    bool sourceKeysStale_ = false;
    std::vector<std::string> conversionQueue_;
    std::map<std::string, std::shared_ptr<ConversionToken>> conversionTokens_;
    std::set<uint64_t> trackedWork_;
    uint64_t nextWorkId_ = 0;
    bool draining_ = false;
    bool disposed_ = false;
    bool closing_ = false;
    bool importing_ = false;
    int64_t importDone_ = 0;
    int64_t importTotal_ = 0;
    std::optional<std::string> importName_;
    bool importCancelled_ = false;
    // Shared with the scan page, so a cancel never reaches a source that is gone.
    std::shared_ptr<MediaScanSource> activeScanSource_;
    std::shared_ptr<ImportStop> importStop_ = std::make_shared<ImportStop>();
    std::set<std::string> availableOriginals_;
    std::optional<SourceKeySet> sourceKeyCache_;
    std::optional<std::string> notice_;
    double conversionProgress_ = 0;
    std::unique_ptr<InstanceLock> instanceLock_;
};

template <typename T>
QCoro::Task<T> LibraryController::_track(QCoro::Task<T> operation) {
    const uint64_t work = ++nextWorkId_;
    trackedWork_.insert(work);
    auto leave = [this, work] {
        trackedWork_.erase(work);
        emit trackedWorkEnded();
    };
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            leave();
            co_return;
        } else {
            T result = co_await std::move(operation);
            leave();
            co_return result;
        }
    } catch (...) {
        leave();
        throw;
    }
}

} // namespace quorel::data
