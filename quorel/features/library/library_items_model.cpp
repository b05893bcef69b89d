/*
 * Keeps the list of item ids the library page shows and updates it row by row from the
 * controller's signals. The free functions decide which items pass a LibraryFilter and build the
 * full visible list. LibraryItemsModel uses visibleIds for resets and for _sync, and uses the
 * per-item tests for single inserts and replacements. Rows stay sorted by _key, which is the
 * library index, or the place within the group when the filter names an existing group. Only
 * setLibrary, setFilter and itemsLoaded reset the model; every other change becomes row inserts,
 * removals, moves or dataChanged.
 */
#include "features/library/library_items_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "features/library/library_row_texts.h"

namespace quorel::features::library {

using data::LibraryController;
using data::LibraryItem;

// The category "all" skips the category test, and an empty query passes every title. Otherwise the
// query may match any part of the title in any case: the query "mix" passes the title "Night MIX
// 2".
bool passesCategoryAndTitle(const LibraryItem& item, const LibraryFilter& filter) {
    if (filter.category != QLatin1String("all") &&
        filter.category != QLatin1String(item.category.c_str())) {
        return false;
    }
    if (filter.query.isEmpty()) {
        return true;
    }
    return QString::fromStdString(item.title).contains(filter.query, Qt::CaseInsensitive);
}

bool passesListFilter(const LibraryController& library, const LibraryItem& item,
                      const LibraryFilter& filter) {
    // A value that names an existing group keeps only that group's members. Any other value except
    // "all" keeps only ungrouped items, such as "ungrouped" itself or the id of a group that has
    // been deleted.
    if (filter.group != QLatin1String("all")) {
        const std::string group = filter.group.toStdString();
        if (library.groupIndexOf(group) >= 0) {
            if (item.groupId != group) {
                return false;
            }
        } else if (item.groupId) {
            return false;
        }
    }
    return passesCategoryAndTitle(item, filter);
}

// Unlike passesListFilter, this test does no group lookup. A value other than "all" or "ungrouped"
// passes only items whose groupId equals it, whether or not that group still exists.
bool passesPreviewFilter(const LibraryItem& item, const LibraryFilter& filter) {
    if (filter.group == QLatin1String("ungrouped")) {
        if (item.groupId) {
            return false;
        }
    } else if (filter.group != QLatin1String("all")) {
        if (item.groupId != filter.group.toStdString()) {
            return false;
        }
    }
    return passesCategoryAndTitle(item, filter);
}

// For an existing group, the loop walks groupMemberIds so that rows come out in group order. Each
// member id is dereferenced through itemById, so every member must be a known item.
std::vector<std::string> visibleIds(const LibraryController& library, const LibraryFilter& filter) {
    std::vector<std::string> ids;
    const std::string group = filter.group.toStdString();
    if (filter.group != QLatin1String("all") && library.groupIndexOf(group) >= 0) {
        for (const auto& id : library.groupMemberIds(group)) {
            if (passesCategoryAndTitle(*library.itemById(id), filter)) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    // Without an existing group, the loop walks library order. It keeps every item for "all" and
    // only the ungrouped items for any other value, which matches passesListFilter.
    const bool all = filter.group == QLatin1String("all");
    for (const auto& item : library.itemsView()) {
        if ((all || !item.groupId) && passesCategoryAndTitle(item, filter)) {
            ids.push_back(item.id);
        }
    }
    return ids;
}

LibraryItemsModel::LibraryItemsModel(QObject* parent) : QAbstractListModel(parent) {}

// Old connections are dropped first, so calling this again does not double the handlers. The reset
// at the end also runs for a null controller, which empties the rows.
void LibraryItemsModel::setLibrary(const LibraryController* library) {
    for (const auto& connection : connections_) {
        QObject::disconnect(connection);
    }
    connections_.clear();
    library_ = library;
    if (library_) {
        connections_ = {
            connect(library_, &LibraryController::itemInserted, this,
                    [this](const QString& id, int) { _onInserted(id); }),
            connect(library_, &LibraryController::itemReplaced, this,
                    [this](const QString& id, int) { _onReplaced(id); }),
            connect(library_, &LibraryController::itemRemoved, this,
                    [this](const QString& id, int) { _onRemoved(id); }),
            connect(library_, &LibraryController::itemsRegrouped, this,
                    &LibraryItemsModel::_onRegrouped),
            connect(library_, &LibraryController::groupsChanged, this,
                    &LibraryItemsModel::_onGroupsChanged),
            connect(library_, &LibraryController::itemsLoaded, this, &LibraryItemsModel::_reload),
        };
    }
    _reload();
}

void LibraryItemsModel::setFilter(const LibraryFilter& filter) {
    // An unchanged filter returns without a reset, so the list keeps its scroll position.
    if (filter == filter_) {
        return;
    }
    filter_ = filter;
    _reload();
}

void LibraryItemsModel::_reload() {
    beginResetModel();
    // The whole list is rebuilt between beginResetModel and endResetModel. Views therefore re-read
    // every row, and resets_ counts one more reset.
    ids_ = library_ ? visibleIds(*library_, filter_) : std::vector<std::string>{};
    ++resets_;
    endResetModel();
    emit countChanged();
}

bool LibraryItemsModel::_passes(const LibraryItem& item) const {
    return library_ && passesListFilter(*library_, item, filter_);
}

// True when rows follow group order rather than library order. This is the same condition that
// makes visibleIds walk groupMemberIds.
bool LibraryItemsModel::_groupOrdered() const {
    return library_ && filter_.group != QLatin1String("all") &&
           library_->groupIndexOf(filter_.group.toStdString()) >= 0;
}

// Has to give the same order that visibleIds produced, because the binary searches in rowOf and
// _insertSorted rely on ids_ being ascending by this key.
int LibraryItemsModel::_key(const std::string& id) const {
    if (_groupOrdered()) {
        return library_->positionInGroup(id).index;
    }
    return library_->indexOf(id);
}

// Uses a binary search by key, which only works for ids the library still knows. The linear search
// below covers removed ids and the case where the key search lands on a different id. Example:
// shown keys 2, 5 and 9, and the id has key 5, so lower_bound stops at row 1.
int LibraryItemsModel::rowOf(const std::string& id) const {
    if (library_ && library_->itemById(id) != nullptr) {
        // Rows are sorted by key: look there first.
        const int key = _key(id);
        const auto at = std::lower_bound(
            ids_.begin(), ids_.end(), key,
            [this](const std::string& shown, int wanted) { return _key(shown) < wanted; });
        // lower_bound only gives the first row whose key is not less than the wanted key. The id
        // there is compared to confirm that the row is really this item.
        if (at != ids_.end() && *at == id) {
            return static_cast<int>(at - ids_.begin());
        }
    }
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    return found == ids_.end() ? -1 : static_cast<int>(found - ids_.begin());
}

// The new row goes before the first shown row with an equal or larger key. Example: shown keys 2,
// 5 and 9 and a new key of 7 give row 2, so ids_ becomes keys 2, 5, 7, 9.
void LibraryItemsModel::_insertSorted(const std::string& id) {
    const int key = _key(id);
    const auto at = std::lower_bound(
        ids_.begin(), ids_.end(), key,
        [this](const std::string& shown, int wanted) { return _key(shown) < wanted; });
    const int row = static_cast<int>(at - ids_.begin());
    beginInsertRows({}, row, row);
    ids_.insert(ids_.begin() + row, id);
    endInsertRows();
    emit countChanged();
}

void LibraryItemsModel::_removeRow(int row) {
    beginRemoveRows({}, row, row);
    ids_.erase(ids_.begin() + row);
    endRemoveRows();
    emit countChanged();
}

void LibraryItemsModel::_onInserted(const QString& qid) {
    const std::string id = qid.toStdString();
    const LibraryItem* item = library_ ? library_->itemById(id) : nullptr;
    // The rowOf check keeps an id that is already shown from getting a second row.
    if (item != nullptr && _passes(*item) && rowOf(id) < 0) {
        _insertSorted(id);
    }
}

void LibraryItemsModel::_onReplaced(const QString& qid) {
    const std::string id = qid.toStdString();
    const LibraryItem* item = library_ ? library_->itemById(id) : nullptr;
    // There are three outcomes. If the item is shown and still passes, its row is refreshed in
    // place. If it is shown but now fails, its row is removed. If it was hidden and now passes, it
    // is inserted at its sorted place.
    const int row = rowOf(id);
    const bool passes = item != nullptr && _passes(*item);
    if (row >= 0 && passes) {
        emit dataChanged(index(row), index(row));
    } else if (row >= 0) {
        _removeRow(row);
    } else if (passes) {
        _insertSorted(id);
    }
}

void LibraryItemsModel::_onRemoved(const QString& qid) {
    const std::string id = qid.toStdString();
    // Searches linearly because the item is already gone from the library, so _key can no longer
    // compute its sort key.
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    if (found != ids_.end()) {
        _removeRow(static_cast<int>(found - ids_.begin()));
    }
}

void LibraryItemsModel::_onRegrouped(const QStringList& ids) {
    if (!library_) {
        return;
    }
    // With "all", membership and order do not depend on groups, so only the moved items' rows are
    // refreshed.
    if (filter_.group == QLatin1String("all")) {
        // Same rows in the same order; their group name changed.
        for (const auto& id : ids) {
            const int row = rowOf(id.toStdString());
            if (row >= 0) {
                emit dataChanged(index(row), index(row));
            }
        }
        return;
    }
    // With a group or "ungrouped" selected, regrouping can add, drop or reorder rows, so the list
    // is recomputed and reached by steps rather than by a reset.
    _sync(visibleIds(*library_, filter_));
}

void LibraryItemsModel::_onGroupsChanged() {
    if (!library_) {
        return;
    }
    // The sync runs before the dataChanged below, so the refresh covers the final set of rows.
    if (filter_.group != QLatin1String("all")) {
        _sync(visibleIds(*library_, filter_));
    }
    // Group names show in the subtitles.
    if (!ids_.empty()) {
        emit dataChanged(index(0), index(static_cast<int>(ids_.size()) - 1),
                         {DesktopSubtitleRole, ColumnSubtitleRole, MobileSummaryRole, GroupedRole});
    }
}

// Example: ids_ is [a, b, c] and next is [c, a]. The removal pass drops b, giving [a, c]. At i =
// 0, c is found at row 1 and moved to row 0, giving [c, a]. At i = 1, a already matches.
void LibraryItemsModel::_sync(const std::vector<std::string>& next) {
    const std::unordered_set<std::string> wanted(next.begin(), next.end());
    const size_t before = ids_.size();
    // Walks from the back, so erasing a row does not shift the rows that are still to be checked.
    for (int row = static_cast<int>(ids_.size()) - 1; row >= 0; --row) {
        if (!wanted.contains(ids_[static_cast<size_t>(row)])) {
            beginRemoveRows({}, row, row);
            ids_.erase(ids_.begin() + row);
            endRemoveRows();
        }
    }
    for (size_t i = 0; i < next.size(); ++i) {
        if (i < ids_.size() && ids_[i] == next[i]) {
            continue;
        }
        // The search starts at i because the rows before i already equal next. Since ids_[i]
        // differs from next[i], a found row lies after i and moves up to i.
        const auto found =
            std::find(ids_.begin() + static_cast<std::ptrdiff_t>(i), ids_.end(), next[i]);
        const int to = static_cast<int>(i);
        if (found != ids_.end()) {
            const int from = static_cast<int>(found - ids_.begin());
            beginMoveRows({}, from, from, {}, to);
            std::string moving = std::move(*found);
            ids_.erase(found);
            ids_.insert(ids_.begin() + to, std::move(moving));
            endMoveRows();
        } else {
            beginInsertRows({}, to, to);
            // The id is absent from ids_, so it is a new row. It goes in at i, and the following
            // rows shift down by one.
            ids_.insert(ids_.begin() + to, next[i]);
            endInsertRows();
        }
    }
    // Moves alone leave the size unchanged, so countChanged fires only when removals and inserts
    // change the count.
    if (ids_.size() != before) {
        emit countChanged();
    }
}

int LibraryItemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

QVariant LibraryItemsModel::data(const QModelIndex& index, int role) const {
    // Stale indexes, a missing controller and ids the library no longer knows all give an empty
    // QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || !library_) {
        return {};
    }
    const std::string& id = ids_[static_cast<size_t>(index.row())];
    const LibraryItem* item = library_->itemById(id);
    if (item == nullptr) {
        return {};
    }
    // A lambda, so the group lookup runs only for the subtitle roles. An item whose group id is
    // not in the group list gets an empty group name.
    const auto groupName = [&] {
        if (!item->groupId) {
            return QString();
        }
        const int at = library_->groupIndexOf(*item->groupId);
        return at < 0 ? QString()
                      : QString::fromStdString(library_->groupList()[static_cast<size_t>(at)].name);
    };
    switch (role) {
    case IdRole:
        return QString::fromStdString(item->id);
    case TitleRole:
    case Qt::DisplayRole:
        return QString::fromStdString(item->title);
    case StatusRole: {
        const auto name = data::statusName(item->status);
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    case StatusLabelRole:
        return statusLabel(item->status);
    case CategoryRole:
        return QString::fromStdString(item->category);
    case HasCopyRole:
        return hasCopy(*item);
    case BusyRole:
        return isBusy(*item);
    case ErrorRole:
        return item->error ? QString::fromStdString(*item->error) : QString();
    case DurationColumnRole:
        return durationColumnText(*item);
    case DesktopSubtitleRole:
        return desktopSubtitle(*item, groupName(), false);
    case ColumnSubtitleRole:
        return desktopSubtitle(*item, groupName(), true);
    case MobileSummaryRole:
        return mobileSummary(*item, groupName());
    case GroupedRole:
        return item->groupId.has_value();
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryItemsModel::roleNames() const {
    // These are the names QML delegates use to read each role. DisplayRole has no entry and shares
    // its value with TitleRole.
    return {{IdRole, "itemId"},
            {TitleRole, "title"},
            {StatusRole, "status"},
            {StatusLabelRole, "statusLabel"},
            {CategoryRole, "category"},
            {HasCopyRole, "hasCopy"},
            {BusyRole, "busy"},
            {ErrorRole, "errorText"},
            {DurationColumnRole, "durationColumn"},
            {DesktopSubtitleRole, "desktopSubtitle"},
            {ColumnSubtitleRole, "columnSubtitle"},
            {MobileSummaryRole, "mobileSummary"},
            {GroupedRole, "grouped"}};
}

} // namespace quorel::features::library
