#include "features/library/scan_entries_model.h"

#include <algorithm>

#include "features/library/scan_formats.h"

namespace quorel::features::library {

ScanEntriesModel::ScanEntriesModel(QObject* parent) : QAbstractListModel(parent) {}

int ScanEntriesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QHash<int, QByteArray> ScanEntriesModel::roleNames() const {
    return {{KeyRole, "key"},           {NameRole, "name"},         {DetailRole, "detail"},
            {FolderRole, "folder"},     {CategoryRole, "category"}, {AudioRole, "audio"},
            {ImportedRole, "imported"}, {TickedRole, "ticked"}};
}

QVariant ScanEntriesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= rows_.size()) {
        return {};
    }
    const Record& record = records_[rows_[size_t(index.row())]];
    switch (role) {
    case KeyRole:
        return record.key;
    case NameRole:
    case Qt::DisplayRole:
        return record.name;
    case DetailRole:
        return detail(record);
    case FolderRole:
        return record.folder;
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

std::optional<data::MediaScanEntry> ScanEntriesModel::entryAt(int row) const {
    if (row < 0 || size_t(row) >= rows_.size()) {
        return std::nullopt;
    }
    return records_[rows_[size_t(row)]].entry;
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

bool ScanEntriesModel::ticked(const QString& key) const {
    return selected_.contains(key) && !imported(key);
}

ScanEntriesModel::Record ScanEntriesModel::makeRecord(const data::MediaScanEntry& entry) {
    Record record;
    record.entry = entry;
    record.key = QString::fromStdString(entry.key);
    record.name = QString::fromStdString(entry.name);
    record.nameLower = record.name.toLower();
    record.folder = QString::fromStdString(entry.directory);
    record.folderLower = record.folder.toLower();
    record.video = entry.category == "video";
    record.searchAt = uint32_t(searchText_.size());
    record.nameLength = uint32_t(record.nameLower.size());
    record.folderLength = uint32_t(record.folderLower.size());
    searchText_.append(reinterpret_cast<const char16_t*>(record.nameLower.utf16()),
                       size_t(record.nameLower.size()));
    searchText_.append(reinterpret_cast<const char16_t*>(record.folderLower.utf16()),
                       size_t(record.folderLower.size()));
    record.imported = importedTest_ ? importedTest_(entry) : false;
    return record;
}

bool ScanEntriesModel::passes(const Record& record) const {
    if (category_ == QLatin1String("audio")   ? record.video
        : category_ == QLatin1String("video") ? !record.video
                                              : category_ != QLatin1String("all")) {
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

bool ScanEntriesModel::less(uint32_t a, uint32_t b) const {
    const Record& x = records_[a];
    const Record& y = records_[b];
    if (sort_ == QLatin1String("size")) {
        if (x.entry.size != y.entry.size) {
            return x.entry.size > y.entry.size;
        }
    } else if (sort_ == QLatin1String("recent")) {
        if (x.entry.modifiedMs != y.entry.modifiedMs) {
            return x.entry.modifiedMs > y.entry.modifiedMs;
        }
    } else {
        const int order = QString::compare(x.nameLower, y.nameLower, Qt::CaseSensitive);
        if (order != 0) {
            return order < 0;
        }
    }
    // Keys are unique, so the order is total and a listed record has exactly one row.
    return QString::compare(x.key, y.key, Qt::CaseSensitive) < 0;
}

int ScanEntriesModel::rowOf(uint32_t index) const {
    const auto at =
        std::lower_bound(rows_.begin(), rows_.end(), index,
                         [this](uint32_t row, uint32_t wanted) { return less(row, wanted); });
    if (at == rows_.end() || *at != index) {
        return -1;
    }
    return int(at - rows_.begin());
}

void ScanEntriesModel::clear() {
    if (records_.empty()) {
        return;
    }
    orderedValid_ = false;
    beginResetModel();
    records_.clear();
    searchText_.clear();
    index_.clear();
    rows_.clear();
    endResetModel();
    recountChosen();
    emit countChanged();
    emit visibleCountChanged();
}

void ScanEntriesModel::addBatch(const std::vector<data::MediaScanEntry>& entries) {
    if (entries.empty()) {
        return;
    }
    orderedValid_ = false;
    const uint64_t batch = ++batchSerial_;
    std::vector<uint32_t> pending;
    pending.reserve(entries.size());
    for (const auto& entry : entries) {
        Record record = makeRecord(entry);
        const auto found = index_.constFind(record.key);
        uint32_t index = 0;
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
            const bool waiting = records_[index].batch == batch;
            records_[index] = std::move(record);
            records_[index].batch = waiting ? batch : 0;
        } else {
            index = uint32_t(records_.size());
            index_.insert(record.key, index);
            records_.push_back(std::move(record));
        }
        Record& stored = records_[index];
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
    std::sort(pending.begin(), pending.end(),
              [this](uint32_t a, uint32_t b) { return less(a, b); });

    // Merge: each run of new entries that lands between the same two listed rows is one insert.
    size_t from = 0;
    size_t at = 0;
    while (from < pending.size()) {
        at = size_t(
            std::lower_bound(rows_.begin() + long(at), rows_.end(), pending[from],
                             [this](uint32_t row, uint32_t wanted) { return less(row, wanted); }) -
            rows_.begin());
        size_t to = from + 1;
        while (to < pending.size() && (at == rows_.size() || less(pending[to], rows_[at]))) {
            ++to;
        }
        beginInsertRows({}, int(at), int(at + (to - from) - 1));
        rows_.insert(rows_.begin() + long(at), pending.begin() + long(from),
                     pending.begin() + long(to));
        for (size_t i = from; i < to; ++i) {
            records_[pending[i]].listed = true;
        }
        endInsertRows();
        at += to - from;
        from = to;
    }
    recountChosen();
    emit countChanged();
    emit visibleCountChanged();
}

void ScanEntriesModel::rebuild(bool narrowing) {
    if (narrowing) {
        beginResetModel();
        std::vector<uint32_t> kept;
        kept.reserve(rows_.size());
        for (const uint32_t i : rows_) {
            records_[i].listed = passes(records_[i]);
            if (records_[i].listed) {
                kept.push_back(i);
            }
        }
        rows_ = std::move(kept);
        endResetModel();
        emit visibleCountChanged();
        return;
    }
    if (!orderedValid_) {
        ordered_.resize(records_.size());
        for (uint32_t i = 0; i < records_.size(); ++i) {
            ordered_[i] = i;
        }
        std::sort(ordered_.begin(), ordered_.end(),
                  [this](uint32_t a, uint32_t b) { return less(a, b); });
        orderedValid_ = true;
    }
    // Tested in storage order (the records and their search text read front to back), then
    // picked in the current order.
    std::vector<uint8_t> passing(records_.size());
    for (uint32_t i = 0; i < records_.size(); ++i) {
        passing[i] = passes(records_[i]) ? 1 : 0;
        records_[i].listed = passing[i] != 0;
    }
    beginResetModel();
    rows_.clear();
    for (const uint32_t i : ordered_) {
        if (passing[i]) {
            rows_.push_back(i);
        }
    }
    endResetModel();
    emit visibleCountChanged();
}

void ScanEntriesModel::setCategory(const QString& category) {
    if (category == category_) {
        return;
    }
    category_ = category;
    rebuild();
}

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
    needle_ = needle;
    rebuild(narrowing);
}

void ScanEntriesModel::setSort(const QString& sort) {
    if (sort == sort_) {
        return;
    }
    sort_ = sort;
    orderedValid_ = false;
    rebuild();
}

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

void ScanEntriesModel::pruneSelection() {
    const qsizetype before = selected_.size();
    selected_.removeIf([this](const QString& key) { return !index_.contains(key); });
    if (selected_.size() != before) {
        recountChosen();
    }
}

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
