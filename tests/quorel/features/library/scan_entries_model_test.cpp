// The entries model against a plain reference (filter every entry, then sort it) over entries
// chosen to reach the model's quick paths: names that share long beginnings or differ only in
// case, characters outside the basic plane, matches that would only exist across the end of a
// name and the start of its folder, keys found again, and every order and filter in turn, with
// batches arriving between them. Qt's model tester checks every signal the model sends.

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "features/library/scan_entries_model.h"

namespace quorel::features::library::test {
namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

std::u16string lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdU16String();
}

struct Reference {
    std::vector<data::MediaScanEntry> entries; // first-found order, a key found again replaced

    void add(const std::vector<data::MediaScanEntry>& batch) {
        for (const auto& entry : batch) {
            auto same = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.key == entry.key; });
            if (same != entries.end()) {
                *same = entry;
            } else {
                entries.push_back(entry);
            }
        }
    }

    std::vector<std::string> rows(const std::string& category, const std::string& query,
                                  const std::string& sort) const {
        const std::u16string needle =
            QString::fromStdString(query).trimmed().toLower().toStdU16String();
        std::vector<data::MediaScanEntry> shown;
        for (const auto& entry : entries) {
            const bool kind = category == "all" || entry.category == category;
            const bool found = needle.empty() ||
                               lower(entry.name).find(needle) != std::u16string::npos ||
                               lower(entry.directory).find(needle) != std::u16string::npos;
            if (kind && found) {
                shown.push_back(entry);
            }
        }
        const auto key = [](const data::MediaScanEntry& e) {
            return QString::fromStdString(e.key).toStdU16String();
        };
        std::sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) {
            if (sort == "size" && a.size != b.size) {
                return a.size > b.size;
            }
            if (sort == "recent" && a.modifiedMs != b.modifiedMs) {
                return a.modifiedMs > b.modifiedMs;
            }
            if (sort == "name" && lower(a.name) != lower(b.name)) {
                return lower(a.name) < lower(b.name);
            }
            return key(a) < key(b);
        });
        std::vector<std::string> keys;
        for (const auto& entry : shown) {
            keys.push_back(entry.key);
        }
        return keys;
    }
};

std::vector<std::string> rowKeys(const ScanEntriesModel& model) {
    std::vector<std::string> keys;
    for (int row = 0; row < model.rowCount(); ++row) {
        keys.push_back(model.entryAt(row)->key);
    }
    return keys;
}

data::MediaScanEntry entry(const std::string& folder, const std::string& name, int64_t size,
                           int64_t modifiedMs, const char* category) {
    data::MediaScanEntry e;
    e.locator = folder + "/" + name;
    e.key = e.locator;
    e.name = name;
    e.directory = folder;
    e.category = category;
    e.size = size;
    e.modifiedMs = modifiedMs;
    return e;
}

TEST(ScanEntriesModel, FiltersAndOrdersAgreeWithAPlainReferenceAcrossBatches) {
    std::mt19937 random(7);
    // Beginnings longer than the model's packed name head, case twins, a character outside the
    // basic plane (two code units) and one just below the surrogates, which code-unit order puts
    // after it.
    const std::vector<std::string> stems = {"Symphony No. 9 ",
                                            "symphony no. 9 ",
                                            "Symphony No. 1",
                                            "夜曲 ",
                                            "𝄞 clef ",
                                            "\xef\xbd\x81wide ",
                                            "live ",
                                            "Live",
                                            "a",
                                            "Piano Concerto No. 21 in C "};
    const std::vector<std::string> folders = {"/m/Rock", "/m/rock live", "/m/古典", "/m/ab",
                                              "/m/𝄞"};
    std::vector<std::vector<data::MediaScanEntry>> batches(4);
    std::vector<data::MediaScanEntry> all;
    for (int i = 0; i < 400; ++i) {
        const std::string name = stems[random() % stems.size()] + std::to_string(random() % 40) +
                                 (i % 3 ? ".mp3" : ".mkv");
        all.push_back(entry(folders[random() % folders.size()], name, int64_t(random() % 5) * 100,
                            int64_t(random() % 7) * 1000, i % 3 ? "audio" : "video"));
    }
    for (size_t i = 0; i < all.size(); ++i) {
        batches[i % 3].push_back(all[i]);
    }
    // The last batch finds some keys again, with new sizes and times.
    for (size_t i = 0; i < all.size(); i += 7) {
        auto again = all[i];
        again.size += 50;
        again.modifiedMs += 500;
        batches[3].push_back(again);
    }

    ScanEntriesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Reference reference;
    struct View {
        const char* category;
        const char* query;
        const char* sort;
    };
    // Typed and deleted searches, a match only across a name's end and its folder ("mp3/m"
    // never lies in one field), filters that narrow and widen, and orders left and taken again.
    const std::vector<View> views = {
        {"all", "", "name"},         {"all", "", "size"},
        {"all", "", "name"},         {"all", "s", "name"},
        {"all", "sy", "name"},       {"all", "symphony no. 9", "name"},
        {"all", "SYMPHONY", "size"}, {"all", "  live ", "recent"},
        {"all", "mp3/m", "name"},    {"all", "3/m", "name"},
        {"all", "𝄞", "name"},        {"audio", "𝄞", "recent"},
        {"video", "", "size"},       {"video", "rock", "size"},
        {"all", "rock", "name"},     {"all", "o", "name"},
        {"bogus", "", "name"},       {"all", "", "recent"},
        {"all", "", "unknown"},
    };
    size_t view = 0;
    const auto check = [&](const View& v) {
        model.setCategory(u(v.category));
        model.setQuery(u(v.query));
        model.setSort(u(v.sort));
        // Unknown orders sort by name.
        const std::string sort = std::string(v.sort) == "unknown" ? "name" : v.sort;
        SCOPED_TRACE(std::string(v.category) + " / '" + v.query + "' / " + v.sort);
        ASSERT_EQ(rowKeys(model), reference.rows(v.category, v.query, sort));
        EXPECT_EQ(model.visibleCount(), model.rowCount());
        EXPECT_EQ(model.count(), int(reference.entries.size()));
    };
    for (const auto& batch : batches) {
        // Each batch arrives under the view last set, then every view is looked at in turn.
        model.addBatch(batch);
        reference.add(batch);
        check(views[view++ % views.size()]);
        for (const auto& v : views) {
            check(v);
        }
    }
    // The search finds a name by its lower-cased text, never by text across the two fields.
    model.setCategory(u("all"));
    model.setQuery(u("mp3/m"));
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
} // namespace quorel::features::library::test
