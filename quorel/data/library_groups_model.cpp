/*
 * Turns the controller's group list into list rows that follow a caller-set block of fixed
 * entries. Group rows store only group ids and look their names up from the controller on each
 * read. setLibrary rebuilds everything and subscribes to groupsChanged. _onGroupsChanged then
 * compares the stored ids with the new list to emit removals and inserts, and falls back to a
 * reset when the surviving groups change order. Every group row index is shifted by the number of
 * fixed entries.
 */
#include "data/library_groups_model.h"

#include <algorithm>

#include "data/library_controller.h"

namespace quorel::data {

LibraryGroupsModel::LibraryGroupsModel(QObject* parent) : QAbstractListModel(parent) {}

void LibraryGroupsModel::setLibrary(const LibraryController* library) {
    // Dropping the old connection first stops a replaced controller's groupsChanged from reaching
    // this model.
    QObject::disconnect(connection_);
    beginResetModel();
    library_ = library;
    ids_.clear();
    if (library_) {
        for (const auto& group : library_->groupList()) {
            ids_.push_back(group.id);
        }
        connection_ = connect(library_, &LibraryController::groupsChanged, this,
                              &LibraryGroupsModel::_onGroupsChanged);
    }
    endResetModel();
    emit countChanged();
}

void LibraryGroupsModel::setLeading(const QVariantList& leading) {
    if (leading == leading_) {
        return;
    }
    beginResetModel();
    leading_ = leading;
    endResetModel();
    emit leadingChanged();
    emit countChanged();
}

void LibraryGroupsModel::_onGroupsChanged() {
    std::vector<std::string> next;
    if (library_) {
        for (const auto& group : library_->groupList()) {
            next.push_back(group.id);
        }
    }
    // Group i sits at row offset + i, so with two fixed entries the first group is row 2.
    const int offset = static_cast<int>(leading_.size());
    // Remove the rows whose group is gone, from the end so the rows before keep their place.
    for (int i = static_cast<int>(ids_.size()) - 1; i >= 0; --i) {
        if (std::find(next.begin(), next.end(), ids_[static_cast<size_t>(i)]) == next.end()) {
            beginRemoveRows({}, offset + i, offset + i);
            ids_.erase(ids_.begin() + i);
            endRemoveRows();
        }
    }
    // What is left keeps its order unless the groups were reordered.
    std::vector<std::string> kept;
    // kept is next filtered to the ids still shown: for shown [a, b] and next [b, a, c] it is [b,
    // a], which differs from ids_ and forces a reset.
    for (const auto& id : next) {
        if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) {
            kept.push_back(id);
        }
    }
    if (kept != ids_) {
        beginResetModel();
        ids_ = next;
        endResetModel();
        emit countChanged();
        return;
    }
    // With the survivors in order, walking next and inserting each id that does not match the
    // current slot makes ids_ equal to next: for ids_ [a, c] and next [a, b, c], b is inserted at
    // index 1 and c then matches.
    for (size_t i = 0; i < next.size(); ++i) {
        if (i < ids_.size() && ids_[i] == next[i]) {
            continue;
        }
        const int row = offset + static_cast<int>(i);
        beginInsertRows({}, row, row);
        ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(i), next[i]);
        endInsertRows();
    }
    // Names may have changed.
    if (!ids_.empty()) {
        // Every group row is marked changed, because renames arrive through the same signal and
        // are not tracked per id.
        emit dataChanged(index(offset), index(offset + static_cast<int>(ids_.size()) - 1),
                         {NameRole});
    }
    emit countChanged();
}

int LibraryGroupsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(leading_.size() + ids_.size());
}

QVariant LibraryGroupsModel::data(const QModelIndex& index, int role) const {
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= rowCount()) {
        return {};
    }
    // Fixed entries are read as maps on each call, and a missing key yields an invalid QVariant.
    if (row < leading_.size()) {
        const QVariantMap entry = leading_[row].toMap();
        switch (role) {
        case ValueRole:
            return entry.value(QStringLiteral("value"));
        case NameRole:
        case Qt::DisplayRole:
            return entry.value(QStringLiteral("name"));
        case IsGroupRole:
            return false;
        default:
            return {};
        }
    }
    const std::string& id = ids_[static_cast<size_t>(row - leading_.size())];
    switch (role) {
    case ValueRole:
        return QString::fromStdString(id);
    case NameRole:
    case Qt::DisplayRole: {
        if (!library_) {
            return QString();
        }
        // The name is looked up at read time, so a row whose id the controller no longer lists
        // shows an empty string.
        const int at = library_->groupIndexOf(id);
        return at < 0 ? QString()
                      : QString::fromStdString(library_->groupList()[static_cast<size_t>(at)].name);
    }
    case IsGroupRole:
        return true;
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryGroupsModel::roleNames() const {
    return {{ValueRole, "value"}, {NameRole, "name"}, {IsGroupRole, "isGroup"}};
}

// Fixed entries are searched first, so a fixed value equal to a group id resolves to the fixed
// row.
int LibraryGroupsModel::rowOf(const QString& value) const {
    for (int i = 0; i < leading_.size(); ++i) {
        if (leading_[i].toMap().value(QStringLiteral("value")).toString() == value) {
            return i;
        }
    }
    const std::string id = value.toStdString();
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    return found == ids_.end() ? -1 : static_cast<int>(leading_.size() + (found - ids_.begin()));
}

QString LibraryGroupsModel::valueAt(int row) const {
    return data(index(row), ValueRole).toString();
}

QString LibraryGroupsModel::nameAt(int row) const {
    return data(index(row), NameRole).toString();
}

} // namespace quorel::data
