/*
 * Holds the rows of a Qt list model, each row a key plus one value per extra role, and updates
 * them from a new list by key. The constructor puts "key" at index 0 of the role list, so role
 * firstRole + i names roles_[i] and, for i ≥ 1, reads values[i - 1]. data, get, roleNames and the
 * change roles in applyRows all use that mapping. applyRows removes duplicate and missing keys,
 * then moves, inserts or updates row by row, so views get fine-grained signals and never a reset.
 */
#include "session/surface/keyed_list_model.h"

#include <QSet>

namespace quorel::session {

namespace {
constexpr int firstRole = Qt::UserRole + 1;
}

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent) {
    roles_.push_back("key");
    roles_.append(roles);
}

int KeyedListModel::indexOfKey(const QString& key) const {
    // Linear scan. Keys are unique after applyRows, so the first match is the only one.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QVariantMap KeyedListModel::get(int row) const {
    QVariantMap out;
    if (row < 0 || row >= count()) {
        return out;
    }
    const Row& r = rows_[static_cast<size_t>(row)];
    out.insert(QStringLiteral("key"), r.key);
    // Starts at 1 because slot 0 is the key, written above. If a row has fewer values than roles,
    // the remaining roles get an invalid QVariant.
    for (qsizetype i = 1; i < roles_.size(); ++i) {
        out.insert(QString::fromUtf8(roles_[i]),
                   i - 1 < r.values.size() ? r.values[i - 1] : QVariant());
    }
    return out;
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
        return {};
    }
    const Row& r = rows_[static_cast<size_t>(index.row())];
    // With roles {"key", "name"}, role firstRole + 1 gives slot 1 and returns values[0]. Any role
    // below firstRole gives a negative slot and an empty variant.
    const int slot = role - firstRole;
    if (slot == 0) {
        return r.key;
    }
    if (slot < 1 || slot >= roles_.size() || slot - 1 >= r.values.size()) {
        return {};
    }
    return r.values[slot - 1];
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    QHash<int, QByteArray> out;
    for (qsizetype i = 0; i < roles_.size(); ++i) {
        out.insert(firstRole + static_cast<int>(i), roles_[i]);
    }
    return out;
}

void KeyedListModel::applyRows(std::vector<Row> rows) {
    // Drop later duplicates so that every key names one row.
    {
        QSet<QString> seen;
        std::vector<Row> unique;
        unique.reserve(rows.size());
        for (Row& r : rows) {
            if (!seen.contains(r.key)) {
                seen.insert(r.key);
                unique.push_back(std::move(r));
            }
        }
        rows = std::move(unique);
    }
    // Taken before any change so countChanged fires only when the net size differs. Removing one
    // row and inserting another leaves it silent.
    const int before = count();
    QSet<QString> wanted;
    for (const Row& r : rows) {
        wanted.insert(r.key);
    }
    // Rows that went away, from the end so that indices stay valid.
    for (int i = count() - 1; i >= 0; --i) {
        if (!wanted.contains(rows_[static_cast<size_t>(i)].key)) {
            beginRemoveRows(QModelIndex(), i, i);
            rows_.erase(rows_.begin() + i);
            endRemoveRows();
        }
    }
    // Then position by position: keep, move up from further down, or insert.
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& target = rows[i];
        const int at = static_cast<int>(i);
        // After the removals every key left in rows_ is wanted, and positions below i already hold
        // earlier targets. So a key that is not at i is either further down or new.
        if (i < rows_.size() && rows_[i].key == target.key) {
            // in place
        } else {
            int from = -1;
            for (size_t j = i + 1; j < rows_.size(); ++j) {
                if (rows_[j].key == target.key) {
                    from = static_cast<int>(j);
                    break;
                }
            }
            if (from >= 0) {
                // The destination at is below from. For example, with old [A, C] and new [C, A],
                // at i = 0 C is found at 1 and moved to 0, then A sits in place at 1.
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), at);
                Row moving = std::move(rows_[static_cast<size_t>(from)]);
                rows_.erase(rows_.begin() + from);
                rows_.insert(rows_.begin() + at, std::move(moving));
                endMoveRows();
            } else {
                beginInsertRows(QModelIndex(), at, at);
                rows_.insert(rows_.begin() + at, std::move(target));
                endInsertRows();
                // An inserted row already carries the new values, so the change check below is
                // skipped.
                continue;
            }
        }
        Row& current = rows_[i];
        if (current.values != target.values) {
            QList<int> changedRoles;
            // Compares value by value up to the longer list, with a missing value counting as
            // invalid, and reports only the roles that differ. Value v belongs to role firstRole +
            // 1 + v.
            for (qsizetype v = 0; v < std::max(current.values.size(), target.values.size()); ++v) {
                const QVariant a = v < current.values.size() ? current.values[v] : QVariant();
                const QVariant b = v < target.values.size() ? target.values[v] : QVariant();
                if (a != b) {
                    changedRoles.push_back(firstRole + 1 + static_cast<int>(v));
                }
            }
            current.values = std::move(target.values);
            const QModelIndex index = createIndex(at, 0);
            emit dataChanged(index, index, changedRoles);
        }
    }
    if (count() != before) {
        emit countChanged();
    }
}

} // namespace quorel::session
