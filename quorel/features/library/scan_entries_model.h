#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QString>

#include "app/app_export.h"
#include "data/media_scan_entry.h"

namespace quorel::features::library {

// The entries a scan found, in the order first found, and the visible list: those that pass the
// category and the search, sorted. Batches are merged into the visible list as inserted rows
// (never a reset), so a long scan keeps the view where the user left it; only a change of the
// category, search or order rebuilds it. Each entry keeps its lower-cased name and folder, its
// key and whether the library already holds it; that flag is recomputed only on request.
class QUOREL_APP_EXPORT ScanEntriesModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY visibleCountChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        NameRole,
        DetailRole,
        FolderRole,
        CategoryRole,
        AudioRole,
        ImportedRole,
        TickedRole,
    };
    using ImportedTest = std::function<bool(const data::MediaScanEntry&)>;

    explicit ScanEntriesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setImportedTest(ImportedTest test) { importedTest_ = std::move(test); }

    // All entries found, filters ignored.
    int count() const { return int(records_.size()); }
    int visibleCount() const { return int(rowTotal()); }
    // The entry shown at `row`, or absent.
    std::optional<data::MediaScanEntry> entryAt(int row) const;
    std::optional<data::MediaScanEntry> entry(const QString& key) const;
    std::vector<data::MediaScanEntry> visibleEntries() const;
    bool contains(const QString& key) const { return index_.contains(key); }
    bool imported(const QString& key) const;

    // Forgets every entry (the selection stays).
    void clear();
    // Puts each entry under its key (a key found again replaces the earlier entry in its place)
    // and inserts the visible ones at their sorted rows.
    void addBatch(std::vector<data::MediaScanEntry> entries);

    QString category() const { return category_; }
    QString query() const { return query_; }
    QString sort() const { return sort_; }
    void setCategory(const QString& category);
    void setQuery(const QString& query);
    void setSort(const QString& sort);

    // Selection: keys of ticked entries, whether listed or not.
    bool isSelected(const QString& key) const { return selected_.contains(key); }
    bool ticked(const QString& key) const;
    void setTicked(const QString& key, bool ticked);
    // Ticks every visible entry that is not imported, or flips each of them with `invert`.
    void selectVisible(bool invert);
    void clearSelection();
    // Drops the ticks of keys no longer found.
    void pruneSelection();
    int selectedCount() const { return int(selected_.size()); }
    // Ticked entries that are not imported, in the order first found, hidden ones included.
    std::vector<data::MediaScanEntry> chosen() const;
    int chosenCount() const { return chosenCount_; }
    int64_t chosenBytes() const { return chosenBytes_; }

    // Asks the imported test again for every entry; changed rows report it.
    void refreshImported();

signals:
    void countChanged();
    void visibleCountChanged();
    // The ticks or the chosen count or size changed.
    void selectionChanged();

private:
    enum class Order { name, size, recent };
    enum class Kind { all, audio, video, none };

    // What the current order compares first, so that most comparisons end without reading the
    // records: the size or time, or the first sixteen UTF-16 code units of the lower-cased
    // name packed so that comparing the numbers compares those units (names often share their
    // first eight: "Symphony No. 9 ...", "remaster ...").
    struct First {
        uint64_t parts[4] = {0, 0, 0, 0};
        bool operator==(const First&) const = default;
        auto operator<=>(const First&) const = default;
    };
    static constexpr int kHeadUnits = 16;

    struct Record {
        data::MediaScanEntry entry;
        QString key;
        // The lower-cased name and folder stand end to end in the search text from here.
        uint32_t searchAt = 0;
        uint32_t nameLength = 0;
        uint32_t folderLength = 0;
        First nameHead;
        bool video = false;
        bool imported = false;
        bool listed = false;
        uint64_t batch = 0;
    };
    // Where a record's text starts in the search text; a record found again leaves its old
    // stretch behind, which no longer matches its record's start.
    struct Stretch {
        uint32_t start = 0;
        uint32_t record = 0;
    };

    Record makeRecord(data::MediaScanEntry entry);
    std::u16string_view nameLower(const Record& record) const;
    bool kindPasses(const Record& record) const;
    bool passes(const Record& record) const;
    // Whether each record passes the category and the search, in one pass over the search text.
    void matchAll(std::vector<uint8_t>& out) const;
    First firstOf(const Record& record) const;
    bool less(uint32_t a, uint32_t b) const;
    // Every record in the current order.
    const std::vector<uint32_t>& ordered();
    // Keeps the listed rows as the order's cache when they hold every record.
    void keepRowsAsOrder();
    void forgetOrders();
    size_t rowTotal() const {
        return merging_ ? merged_.size() + rows_.size() - mergedFrom_ : rows_.size();
    }
    uint32_t rowAt(size_t row) const {
        if (!merging_) {
            return rows_[row];
        }
        return row < merged_.size() ? merged_[row] : rows_[mergedFrom_ + row - merged_.size()];
    }
    // The row of a listed record.
    int rowOf(uint32_t index) const;
    // The first of rows_ from `from` on that does not sort before `index`: steps of growing
    // length from `from`, then halving, since a batch's next entry usually lands close by.
    size_t seekRow(size_t from, uint32_t index) const;
    // With `narrowing`, only the rows listed now can still pass.
    void rebuild(bool narrowing = false);
    void recountChosen();
    QString detail(const Record& record) const;

    // A deque: records never move as more arrive.
    std::deque<Record> records_;
    // firstOf each record, side by side: most comparisons read only these.
    std::vector<First> firsts_;
    // The lower-cased names and folders of all records end to end: the search reads one
    // contiguous block instead of two strings per record.
    std::u16string searchText_;
    std::vector<Stretch> stretches_;
    QHash<QString, uint32_t> index_;
    std::vector<uint32_t> rows_;
    // While a batch's inserts are announced: the rows merged so far, then rows_ from mergedFrom_.
    std::vector<uint32_t> merged_;
    size_t mergedFrom_ = 0;
    bool merging_ = false;
    // Every record in each order, kept until the records change, so that a keystroke only
    // filters and switching back to an order does not sort again.
    std::vector<uint32_t> orders_[3];
    bool orderValid_[3] = {false, false, false};
    std::vector<uint8_t> passing_;
    QSet<QString> selected_;
    QString category_ = QStringLiteral("all");
    Kind kind_ = Kind::all;
    QString query_;
    QString needle_;
    QString sort_ = QStringLiteral("name");
    Order order_ = Order::name;
    ImportedTest importedTest_;
    uint64_t batchSerial_ = 0;
    int chosenCount_ = 0;
    int64_t chosenBytes_ = 0;
};

} // namespace quorel::features::library
