/*
 * Tallies the signals a model sends its views, so a test can assert that an update came as row
 * inserts, removals, moves or data changes instead of a reset.
 */
#pragma once

// Counts what a list model told its views.

#include <QAbstractItemModel>
#include <QObject>

namespace quorel::test {

struct ModelRecorder {
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    int moved = 0;
    int changed = 0;

    explicit ModelRecorder(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        // Inserts and removals add the span's row count, so rows 2 to 4 in one signal add 3; the
        // other tallies count signals.
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted,
            [this](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved,
            [this](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { ++moved; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this] { ++changed; });
    }
};

} // namespace quorel::test
