/*
 * Checks that KeyedListModel applies a new list of rows as a keyed difference. Each case loads a
 * starting list, attaches a ModelRecorder, applies the next list, and compares the visible rows
 * and the counts of inserted, removed, moved and changed rows; no case may reset the model. A
 * second test covers lookup by key and the answers for out-of-range rows, indices and roles. Rows
 * are read back through role UserRole + 1 for the key and UserRole + 2 for the single value column
 * named "value".
 */
#include "model_recorder.h"
#include "qt_test_support.h"
#include "session/surface/keyed_list_model.h"

#include <gtest/gtest.h>

namespace quorel::session {
namespace {

using quorel::test::ModelRecorder;

// "a=1" is the row with key a and value 1.
std::vector<KeyedListModel::Row> rows(std::initializer_list<const char*> specs) {
    // Splits each spec at '='; parts.value(1) gives an empty value when a spec has no '='.
    std::vector<KeyedListModel::Row> out;
    for (const char* spec : specs) {
        const QStringList parts = QString::fromUtf8(spec).split(QLatin1Char('='));
        out.push_back({parts[0], {parts.value(1)}});
    }
    return out;
}

std::vector<std::string> shown(const KeyedListModel& model) {
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        out.push_back((model.data(index, Qt::UserRole + 1).toString() + QLatin1Char('=') +
                       model.data(index, Qt::UserRole + 2).toString())
                          .toStdString());
    }
    return out;
}

struct DiffCase {
    const char* name;
    std::vector<KeyedListModel::Row> before;
    std::vector<KeyedListModel::Row> after;
    std::vector<std::string> expected;
    // The signal counts the recorder must see while after is applied.
    int inserted, removed, moved, changed;
};

TEST(KeyedListModel, AppliesDifferencesByKeyWithoutReset) {
    quorel::test::qtApp();
    // In "move and change", b is removed, c moves in front of a and its value 3 becomes 9: 0
    // inserted, 1 removed, 1 moved, 1 changed. In "duplicate key kept once", only the first a=1
    // survives.
    const std::vector<DiffCase> cases{
        {"same list", rows({"a=1", "b=2"}), rows({"a=1", "b=2"}), {"a=1", "b=2"}, 0, 0, 0, 0},
        {"value change", rows({"a=1", "b=2"}), rows({"a=1", "b=3"}), {"a=1", "b=3"}, 0, 0, 0, 1},
        {"append", rows({"a=1"}), rows({"a=1", "b=2"}), {"a=1", "b=2"}, 1, 0, 0, 0},
        {"insert in front", rows({"b=2"}), rows({"a=1", "b=2"}), {"a=1", "b=2"}, 1, 0, 0, 0},
        {"remove middle",
         rows({"a=1", "b=2", "c=3"}),
         rows({"a=1", "c=3"}),
         {"a=1", "c=3"},
         0,
         1,
         0,
         0},
        {"swap", rows({"a=1", "b=2"}), rows({"b=2", "a=1"}), {"b=2", "a=1"}, 0, 0, 1, 0},
        {"move and change",
         rows({"a=1", "b=2", "c=3"}),
         rows({"c=9", "a=1"}),
         {"c=9", "a=1"},
         0,
         1,
         1,
         1},
        {"to empty", rows({"a=1", "b=2"}), rows({}), {}, 0, 2, 0, 0},
        {"duplicate key kept once", rows({}), rows({"a=1", "a=2"}), {"a=1"}, 1, 0, 0, 0},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case; before is applied ahead of the recorder, so only the second
        // apply is counted.
        KeyedListModel model({"value"});
        model.applyRows(c.before);
        ModelRecorder seen(model);
        model.applyRows(c.after);
        EXPECT_EQ(shown(model), c.expected);
        EXPECT_EQ(seen.resets, 0);
        EXPECT_EQ(seen.inserted, c.inserted);
        EXPECT_EQ(seen.removed, c.removed);
        EXPECT_EQ(seen.moved, c.moved);
        EXPECT_EQ(seen.changed, c.changed);
    }
}

TEST(KeyedListModel, LooksRowsUpByKeyAndRefusesBadIndices) {
    quorel::test::qtApp();
    KeyedListModel model({"value"});
    model.applyRows(rows({"a=1", "b=2"}));
    EXPECT_EQ(model.indexOfKey(QStringLiteral("b")), 1);
    EXPECT_EQ(model.indexOfKey(QStringLiteral("zz")), -1);
    EXPECT_EQ(model.getByKey(QStringLiteral("b")).value(QStringLiteral("value")).toString(),
              QStringLiteral("2"));
    // With two rows, -1 and 2 are both out of range and give an empty map.
    EXPECT_TRUE(model.get(-1).isEmpty());
    EXPECT_TRUE(model.get(2).isEmpty());
    // An absent row and an unknown role each give an invalid QVariant.
    EXPECT_FALSE(model.data(model.index(5), Qt::UserRole + 1).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 9).isValid());
    EXPECT_EQ(model.count(), 2);
}

} // namespace
} // namespace quorel::session
