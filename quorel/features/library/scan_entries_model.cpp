/*
 * Presents the entries a media scan reports as a Qt list model that filters, sorts and ticks them.
 * Each entry becomes a Record in records_, reachable by key through index_. Its lowered name and
 * folder are appended to the shared searchText_, and stretches_ marks where each appended text
 * starts, so matchAll can search every record in one pass. rows_ holds the visible record indexes
 * sorted by less, which lets rowOf and seekRow binary-search it. addBatch merges new entries in
 * with insert signals, the setters rebuild with a reset, and ticks live by key in selected_.
 */
#include "features/library/scan_entries_model.h"

#include <algorithm>

#include "features/library/scan_formats.h"

namespace quorel::features::library {

namespace {

// Views the QString's UTF-16 units without copying; the view is valid only while that QString is
// alive and unchanged.
std::u16string_view view(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())};
}

// Descending numbers as ascending unsigned ones.
uint64_t descending(int64_t value) {
    // Flipping the sign bit maps signed order onto unsigned order, and the complement then
    // reverses it. Example: 5 becomes 0x7FFF…FA and 3 becomes 0x7FFF…FC, so the larger value sorts
    // first in ascending order.
    return ~(uint64_t(value) ^ (uint64_t(1) << 63));
}

} // namespace

ScanEntriesModel::ScanEntriesModel(QObject* parent) : QAbstractListModel(parent) {}

int ScanEntriesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rowTotal());
}

QHash<int, QByteArray> ScanEntriesModel::roleNames() const {
    return {{KeyRole, "key"},           {NameRole, "name"},         {DetailRole, "detail"},
            {FolderRole, "folder"},     {CategoryRole, "category"}, {AudioRole, "audio"},
            {ImportedRole, "imported"}, {TickedRole, "ticked"}};
}

// Rows are mapped to record indexes through rowAt and bounded by rowTotal, not read from rows_
// directly. DisplayRole returns the name, like NameRole. A record whose key is in selected_ still
// reads unticked while it is imported.
QVariant ScanEntriesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= rowTotal()) {
        return {};
    }
    const Record& record = records_[rowAt(size_t(index.row()))];
    switch (role) {
    case KeyRole:
        return record.key;
    case NameRole:
    case Qt::DisplayRole:
        return QString::fromStdString(record.entry.name);
    case DetailRole:
        return detail(record);
    case FolderRole:
        return QString::fromStdString(record.entry.directory);
    case CategoryRole:
        return QString::fromStdString(record.entry.category);
    case AudioRole:
        return record.entry.category == "audio";
    case ImportedRole:
        return record.imported;
    case TickedRole:
        return !record.imported && selected_.contains(record.key);
    default:
        return {};
    }
}

// The duration is shown only when above 0, the size is always shown, and the imported tag comes
// last.
QString ScanEntriesModel::detail(const Record& record) const {
    QStringList parts;
    if (record.entry.durationMs > 0) {
        parts << scanDuration(record.entry.durationMs);
    }
    parts << scanBytes(record.entry.size);
    if (record.imported) {
        parts << QString::fromUtf8("已加入");
    }
    return parts.join(QString::fromUtf8(" · "));
}

// entryAt looks up by visible row, while entry below looks up by key whether or not the record is
// listed.
std::optional<data::MediaScanEntry> ScanEntriesModel::entryAt(int row) const {
    if (row < 0 || size_t(row) >= rowTotal()) {
        return std::nullopt;
    }
    return records_[rowAt(size_t(row))].entry;
}

std::optional<data::MediaScanEntry> ScanEntriesModel::entry(const QString& key) const {
    const auto found = index_.constFind(key);
    if (found == index_.constEnd()) {
        return std::nullopt;
    }
    return records_[*found].entry;
}

std::vector<data::MediaScanEntry> ScanEntriesModel::visibleEntries() const {
    std::vector<data::MediaScanEntry> out;
    out.reserve(rows_.size());
    for (const uint32_t index : rows_) {
        out.push_back(records_[index].entry);
    }
    return out;
}

bool ScanEntriesModel::imported(const QString& key) const {
    const auto found = index_.constFind(key);
    return found != index_.constEnd() && records_[*found].imported;
}

// Follows the same rule as TickedRole: a selected key reads unticked while its record is imported.
bool ScanEntriesModel::ticked(const QString& key) const {
    return selected_.contains(key) && !imported(key);
}

// The imported flag is taken before the entry moves into the record. The lowered name and folder
// are appended back to back to searchText_, starting at searchAt. When a known key is remade, its
// fresh text goes further on and the earlier copy stays behind. Up to kHeadUnits units of the
// lowered name are packed four per 64-bit part, with the first unit in the highest 16 bits, so
// comparing the parts in order compares leading units. Unused units stay zero, which puts a
// shorter prefix first.
ScanEntriesModel::Record ScanEntriesModel::makeRecord(data::MediaScanEntry entry) {
    Record record;
    record.imported = importedTest_ ? importedTest_(entry) : false;
    record.entry = std::move(entry);
    record.key = QString::fromStdString(record.entry.key);
    const QString lowerName = QString::fromStdString(record.entry.name).toLower();
    const QString lowerFolder = QString::fromStdString(record.entry.directory).toLower();
    record.video = record.entry.category == "video";
    record.searchAt = uint32_t(searchText_.size());
    record.nameLength = uint32_t(lowerName.size());
    record.folderLength = uint32_t(lowerFolder.size());
    searchText_.append(view(lowerName));
    searchText_.append(view(lowerFolder));
    const qsizetype units = std::min<qsizetype>(lowerName.size(), kHeadUnits);
    for (qsizetype i = 0; i < units; ++i) {
        record.nameHead.parts[i / 4] |= uint64_t(lowerName.at(i).unicode()) << (16 * (3 - i % 4));
    }
    return record;
}

// The view points into searchText_ and lasts only until searchText_ is next appended to or
// cleared.
std::u16string_view ScanEntriesModel::nameLower(const Record& record) const {
    return std::u16string_view(searchText_).substr(record.searchAt, record.nameLength);
}

// Kind::none, which comes from any category other than all, audio or video, passes nothing. The
// audio kind passes every record that is not video, not only those in the audio category.
bool ScanEntriesModel::kindPasses(const Record& record) const {
    switch (kind_) {
    case Kind::all:
        return true;
    case Kind::audio:
        return !record.video;
    case Kind::video:
        return record.video;
    case Kind::none:
        break;
    }
    return false;
}

// needle_ is already trimmed and lower-cased, matching the lowered text. A hit must lie wholly in
// the name or wholly in the folder, never across the two.
bool ScanEntriesModel::passes(const Record& record) const {
    if (!kindPasses(record)) {
        return false;
    }
    if (needle_.isEmpty()) {
        return true;
    }
    const QStringView name(searchText_.data() + record.searchAt, qsizetype(record.nameLength));
    const QStringView folder(searchText_.data() + record.searchAt + record.nameLength,
                             qsizetype(record.folderLength));
    return name.contains(needle_) || folder.contains(needle_);
}

// Writes one flag per record, 1 when the record passes; with no needle, the kind alone decides.
void ScanEntriesModel::matchAll(std::vector<uint8_t>& out) const {
    out.assign(records_.size(), 0);
    if (needle_.isEmpty()) {
        for (size_t i = 0; i < records_.size(); ++i) {
            out[i] = kindPasses(records_[i]) ? 1 : 0;
        }
        return;
    }
    // One search over the whole text; a hit counts when it lies inside one record's name or
    // folder, and the rest of that record's text is skipped.
    const QStringView text(searchText_.data(), qsizetype(searchText_.size()));
    const qsizetype length = needle_.size();
    // The needle's first unit is found by Qt's vectorised character search, the rest compared
    // where it stands: short needles are what a keystroke searches for.
    const QChar head = needle_.front();
    const QStringView rest = QStringView(needle_).sliced(1);
    // Returns the first position at or after `from` where the whole needle starts, or -1 once the
    // needle would run past the text's end.
    const auto find = [&](qsizetype from) -> qsizetype {
        while (true) {
            const qsizetype at = text.indexOf(head, from);
            if (at < 0 || at + length > text.size()) {
                return -1;
            }
            if (text.sliced(at + 1, length - 1) == rest) {
                return at;
            }
            from = at + 1;
        }
    };
    // Hits come in rising positions, so the stretch cursor only moves forward.
    size_t stretch = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = find(from);
        if (at < 0) {
            break;
        }
        // Stretches are stored in append order with rising starts, so this finds the last stretch
        // that starts at or before the hit.
        while (stretch + 1 < stretches_.size() && stretches_[stretch + 1].start <= at) {
            ++stretch;
        }
        const Stretch& here = stretches_[stretch];
        const qsizetype next = stretch + 1 < stretches_.size()
                                   ? qsizetype(stretches_[stretch + 1].start)
                                   : text.size();
        const Record& record = records_[here.record];
        // The text of a record replaced by a later batch stays in searchText_. That record's
        // searchAt now points elsewhere, so the whole stale stretch is skipped.
        if (record.searchAt != here.start) {
            from = next;
            continue;
        }
        const qsizetype nameEnd = qsizetype(record.searchAt + record.nameLength);
        const qsizetype folderEnd = nameEnd + qsizetype(record.folderLength);
        const qsizetype end = at + length;
        // A hit that crosses the name–folder seam or runs into the next record's text is retried
        // one unit further on. Example: with name "ab", folder "cd" and needle "bc", the hit at
        // "b" crosses the seam and does not count. A counted hit settles its record, pass or fail,
        // and jumps to the next stretch.
        if (end <= nameEnd || (at >= nameEnd && end <= folderEnd)) {
            out[here.record] = kindPasses(record) ? 1 : 0;
            from = next;
        } else {
            from = at + 1;
        }
    }
}

// Size and recent order put the descending number into the first part; name order uses the packed
// name head.
ScanEntriesModel::First ScanEntriesModel::firstOf(const Record& record) const {
    switch (order_) {
    case Order::size:
        return {{descending(record.entry.size)}};
    case Order::recent:
        return {{descending(record.entry.modifiedMs)}};
    case Order::name:
        break;
    }
    return record.nameHead;
}

// Ties on the first numbers fall to the full lowered name under name order, then to the key
// compared by UTF-16 units.
bool ScanEntriesModel::less(uint32_t a, uint32_t b) const {
    if (const auto order = firsts_[a] <=> firsts_[b]; order != 0) {
        return order < 0;
    }
    // Equal sizes or times, or names alike in their first sixteen units.
    const Record& x = records_[a];
    const Record& y = records_[b];
    if (order_ == Order::name) {
        if (const int order = nameLower(x).compare(nameLower(y)); order != 0) {
            return order < 0;
        }
    }
    // Keys are unique, so the order is total and a listed record has exactly one row.
    return view(x.key) < view(y.key);
}

// Keeps one full order per Order value, covering every record whatever the filter, until
// forgetOrders. Pairing each First with its index keeps most comparisons on contiguous memory.
const std::vector<uint32_t>& ScanEntriesModel::ordered() {
    const size_t slot = size_t(order_);
    std::vector<uint32_t>& order = orders_[slot];
    if (orderValid_[slot]) {
        return order;
    }
    // Sorted on numbers held side by side; only equal numbers look at the records.
    struct Sorted {
        First first;
        uint32_t index;
    };
    std::vector<Sorted> sorted(records_.size());
    for (uint32_t i = 0; i < records_.size(); ++i) {
        sorted[i] = {firsts_[i], i};
    }
    std::sort(sorted.begin(), sorted.end(), [this](const Sorted& x, const Sorted& y) {
        if (const auto order = x.first <=> y.first; order != 0) {
            return order < 0;
        }
        return less(x.index, y.index);
    });
    order.resize(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        order[i] = sorted[i].index;
    }
    orderValid_[slot] = true;
    return order;
}

// When every record is listed, rows_ already is the full order for the current sort, so it is
// cached before a setter changes the filter. This must run before order_ changes, as in setSort,
// or rows would be cached under the wrong slot.
void ScanEntriesModel::keepRowsAsOrder() {
    const size_t slot = size_t(order_);
    if (!orderValid_[slot] && rows_.size() == records_.size()) {
        orders_[slot] = rows_;
        orderValid_[slot] = true;
    }
}

void ScanEntriesModel::forgetOrders() {
    for (bool& valid : orderValid_) {
        valid = false;
    }
}

// The binary search relies on rows_ being sorted by less and on the record's current First; it
// returns -1 when the record is not in rows_.
int ScanEntriesModel::rowOf(uint32_t index) const {
    const auto at =
        std::lower_bound(rows_.begin(), rows_.end(), index,
                         [this](uint32_t row, uint32_t wanted) { return less(row, wanted); });
    if (at == rows_.end() || *at != index) {
        return -1;
    }
    return int(at - rows_.begin());
}

// Gallops from `from`, doubling the step 1, 2, 4 and so on while the row at below + step − 1 sorts
// before `index`, then binary-searches the last gap. Example: if rows 0–4 sort before `index`,
// below goes 0 → 1 → 3, rows_[6] stops the gallop, and lower_bound over [3, 6) gives 5. The cost
// grows with the distance from `from`, so nearby merges stay cheap.
size_t ScanEntriesModel::seekRow(size_t from, uint32_t index) const {
    size_t below = from; // every row before it sorts before `index`
    size_t step = 1;
    while (below + step <= rows_.size() && less(rows_[below + step - 1], index)) {
        below += step;
        step *= 2;
    }
    const auto last = rows_.begin() + long(std::min(rows_.size(), below + step - 1));
    return size_t(
        std::lower_bound(rows_.begin() + long(below), last, index,
                         [this](uint32_t row, uint32_t wanted) { return less(row, wanted); }) -
        rows_.begin());
}

// selected_ is kept, so recountChosen then finds no records and counts zero, and ticks reapply if
// the same keys return.
void ScanEntriesModel::clear() {
    if (records_.empty()) {
        return;
    }
    forgetOrders();
    beginResetModel();
    records_.clear();
    firsts_.clear();
    searchText_.clear();
    stretches_.clear();
    index_.clear();
    rows_.clear();
    endResetModel();
    recountChosen();
    emit countChanged();
    emit visibleCountChanged();
}

void ScanEntriesModel::addBatch(std::vector<data::MediaScanEntry> entries) {
    if (entries.empty()) {
        return;
    }
    forgetOrders();
    // The batch serial marks records already queued in this batch, so a key seen twice is queued
    // once.
    const uint64_t batch = ++batchSerial_;
    std::vector<uint32_t> pending;
    pending.reserve(entries.size());
    for (auto& entry : entries) {
        Record record = makeRecord(std::move(entry));
        const auto found = index_.constFind(record.key);
        uint32_t index = 0;
        // A known key's row is removed first, with its own signal, because the replacement may
        // sort elsewhere or stop passing.
        if (found != index_.constEnd()) {
            index = *found;
            if (records_[index].listed) {
                const int row = rowOf(index);
                if (row >= 0) {
                    beginRemoveRows({}, row, row);
                    rows_.erase(rows_.begin() + row);
                    endRemoveRows();
                }
            }
            // A record already queued in this batch keeps its mark so it is not pushed again;
            // otherwise batch 0 lets the test below queue it.
            const bool waiting = records_[index].batch == batch;
            firsts_[index] = firstOf(record);
            records_[index] = std::move(record);
            records_[index].batch = waiting ? batch : 0;
        } else {
            index = uint32_t(records_.size());
            index_.insert(record.key, index);
            firsts_.push_back(firstOf(record));
            records_.push_back(std::move(record));
        }
        Record& stored = records_[index];
        // Every stored record gets a new stretch, even on replacement, since its text was appended
        // anew.
        stretches_.push_back({stored.searchAt, index});
        stored.listed = false;
        if (stored.batch != batch && passes(stored)) {
            stored.batch = batch;
            pending.push_back(index);
        }
    }
    // A key found twice in one batch may no longer pass; it waits once at most.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [this](uint32_t index) { return !passes(records_[index]); }),
                  pending.end());
    // Pending records are sorted with the same less as rows_, so the merge walks both lists in
    // step.
    std::sort(pending.begin(), pending.end(),
              [this](uint32_t a, uint32_t b) { return less(a, b); });

    // Merge: each run of new entries that lands between the same two listed rows is one insert.
    // The merged rows are built in a second list, top down, so no insert moves the rows below
    // it; while the inserts are announced the list reads as that list followed by the rows not
    // passed yet.
    merged_.clear();
    // Grown by half at least, so that most batches find room.
    const size_t needed = rows_.size() + pending.size();
    if (merged_.capacity() < needed) {
        merged_.reserve(std::max(needed, rows_.capacity() + rows_.capacity() / 2));
    }
    merging_ = true;
    mergedFrom_ = 0;
    size_t from = 0;
    while (from < pending.size()) {
        // Finds where the next pending record falls among rows not yet passed, and copies the rows
        // before it into merged_.
        const size_t at = seekRow(mergedFrom_, pending[from]);
        merged_.insert(merged_.end(), rows_.begin() + long(mergedFrom_), rows_.begin() + long(at));
        mergedFrom_ = at;
        // The run grows while the next pending record sorts before the next unpassed row; once
        // rows_ is used up, all remaining pending records form one run. Example: rows [A, C] and
        // pending [B1, B2, D] give one insert of rows 1–2, then C is copied and D is inserted at
        // row 4.
        size_t to = from + 1;
        while (to < pending.size() &&
               (mergedFrom_ == rows_.size() || less(pending[to], rows_[mergedFrom_]))) {
            ++to;
        }
        const int first = int(merged_.size());
        beginInsertRows({}, first, first + int(to - from) - 1);
        merged_.insert(merged_.end(), pending.begin() + long(from), pending.begin() + long(to));
        for (size_t i = from; i < to; ++i) {
            records_[pending[i]].listed = true;
        }
        endInsertRows();
        from = to;
    }
    // After the swap, the old rows_ buffer becomes merged_ for the next batch and keeps its
    // capacity.
    merged_.insert(merged_.end(), rows_.begin() + long(mergedFrom_), rows_.end());
    rows_.swap(merged_);
    merging_ = false;
    recountChosen();
    emit countChanged();
    emit visibleCountChanged();
}

// Narrowing can only hide listed rows, so rows_ is filtered in place and keeps its order. One pass
// over all text is used unless narrowing leaves at most an eighth of the records listed. Example:
// with 1000 records, 200 rows use one pass and 100 rows are tested one by one.
void ScanEntriesModel::rebuild(bool narrowing) {
    // Few rows are tested one by one; many in one pass over the search text.
    const bool onePass = !narrowing || rows_.size() > records_.size() / 8;
    if (onePass) {
        matchAll(passing_);
    }
    if (narrowing) {
        beginResetModel();
        size_t kept = 0;
        for (const uint32_t i : rows_) {
            records_[i].listed = onePass ? passing_[i] != 0 : passes(records_[i]);
            if (records_[i].listed) {
                rows_[kept++] = i;
            }
        }
        rows_.resize(kept);
        endResetModel();
        emit visibleCountChanged();
        return;
    }
    // A full rebuild reads the cached or freshly sorted order for every record and keeps those
    // that pass, updating listed for all records.
    const std::vector<uint32_t>& order = ordered();
    for (uint32_t i = 0; i < records_.size(); ++i) {
        records_[i].listed = passing_[i] != 0;
    }
    beginResetModel();
    rows_.clear();
    for (const uint32_t i : order) {
        if (passing_[i]) {
            rows_.push_back(i);
        }
    }
    endResetModel();
    emit visibleCountChanged();
}

// Any string other than all, audio or video gives Kind::none, which lists nothing.
void ScanEntriesModel::setCategory(const QString& category) {
    if (category == category_) {
        return;
    }
    keepRowsAsOrder();
    category_ = category;
    kind_ = category == QLatin1String("all")     ? Kind::all
            : category == QLatin1String("audio") ? Kind::audio
            : category == QLatin1String("video") ? Kind::video
                                                 : Kind::none;
    rebuild();
}

// query_ stores the raw text, while needle_ is trimmed and lowered; a change only in spaces or
// case stops after storing query_. Example: "ab" to "abc" narrows, while "abc" to "ab" or to ""
// rebuilds in full.
void ScanEntriesModel::setQuery(const QString& query) {
    if (query == query_) {
        return;
    }
    query_ = query;
    const QString needle = query.trimmed().toLower();
    if (needle == needle_) {
        return;
    }
    // A longer text that holds the previous one can only hide rows.
    const bool narrowing = !needle_.isEmpty() && needle.contains(needle_);
    keepRowsAsOrder();
    needle_ = needle;
    rebuild(narrowing);
}

// Unknown sort strings fall back to name order. Every record's First is recomputed before rebuild
// sorts by the new order.
void ScanEntriesModel::setSort(const QString& sort) {
    if (sort == sort_) {
        return;
    }
    keepRowsAsOrder();
    sort_ = sort;
    order_ = sort == QLatin1String("size")     ? Order::size
             : sort == QLatin1String("recent") ? Order::recent
                                               : Order::name;
    for (size_t i = 0; i < records_.size(); ++i) {
        firsts_[i] = firstOf(records_[i]);
    }
    rebuild();
}

// selected_ may hold keys with no record; only a listed row emits a change.
void ScanEntriesModel::setTicked(const QString& key, bool ticked) {
    if (ticked == selected_.contains(key)) {
        return;
    }
    if (ticked) {
        selected_.insert(key);
    } else {
        selected_.remove(key);
    }
    const auto found = index_.constFind(key);
    if (found != index_.constEnd() && records_[*found].listed) {
        const int row = rowOf(*found);
        if (row >= 0) {
            emit dataChanged(index(row), index(row), {TickedRole});
        }
    }
    recountChosen();
}

// Imported records are skipped. With invert, each visible key is toggled; without it, every
// visible key is ticked.
void ScanEntriesModel::selectVisible(bool invert) {
    for (const uint32_t index : rows_) {
        const Record& record = records_[index];
        if (record.imported) {
            continue;
        }
        if (invert && selected_.contains(record.key)) {
            selected_.remove(record.key);
        } else {
            selected_.insert(record.key);
        }
    }
    if (!rows_.empty()) {
        emit dataChanged(index(0), index(int(rows_.size()) - 1), {TickedRole});
    }
    recountChosen();
}

void ScanEntriesModel::clearSelection() {
    if (selected_.isEmpty()) {
        return;
    }
    selected_.clear();
    if (!rows_.empty()) {
        emit dataChanged(index(0), index(int(rows_.size()) - 1), {TickedRole});
    }
    recountChosen();
}

// Drops ticked keys that no longer have a record, such as those kept through clear.
void ScanEntriesModel::pruneSelection() {
    const qsizetype before = selected_.size();
    selected_.removeIf([this](const QString& key) { return !index_.contains(key); });
    if (selected_.size() != before) {
        recountChosen();
    }
}

// Entries come in records_ order, not visible order, and include ticked records the filter hides.
std::vector<data::MediaScanEntry> ScanEntriesModel::chosen() const {
    std::vector<data::MediaScanEntry> out;
    if (selected_.isEmpty()) {
        return out;
    }
    for (const Record& record : records_) {
        if (!record.imported && selected_.contains(record.key)) {
            out.push_back(record.entry);
        }
    }
    return out;
}

// Counts only keys whose record exists and is not imported, and emits selectionChanged even when
// the totals are unchanged.
void ScanEntriesModel::recountChosen() {
    int count = 0;
    int64_t bytes = 0;
    for (const QString& key : selected_) {
        const auto found = index_.constFind(key);
        if (found != index_.constEnd() && !records_[*found].imported) {
            ++count;
            bytes += records_[*found].entry.size;
        }
    }
    chosenCount_ = count;
    chosenBytes_ = bytes;
    emit selectionChanged();
}

// Re-runs importedTest_ on every record. A changed listed row signals the detail, imported and
// ticked roles, since all three depend on the flag.
void ScanEntriesModel::refreshImported() {
    if (!importedTest_) {
        return;
    }
    bool any = false;
    for (uint32_t i = 0; i < records_.size(); ++i) {
        Record& record = records_[i];
        const bool now = importedTest_(record.entry);
        if (now == record.imported) {
            continue;
        }
        any = true;
        record.imported = now;
        if (record.listed) {
            const int row = rowOf(i);
            if (row >= 0) {
                emit dataChanged(index(row), index(row), {DetailRole, ImportedRole, TickedRole});
            }
        }
    }
    if (any) {
        recountChosen();
    }
}

} // namespace quorel::features::library
