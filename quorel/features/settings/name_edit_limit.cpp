/*
 * Trims one edit of the name field to a length cap, keeping what the old and new texts share at
 * both ends and cutting only the inserted middle.
 */
#include "features/settings/name_edit_limit.h"

#include <algorithm>

namespace quorel::features::settings {

QString limitNameEdit(const QString& before, const QString& after, int limit) {
    // The cap is the larger of limit and the old length, so a longer given name stays editable
    // within its own length.
    const qsizetype cap = std::max<qsizetype>(limit, before.size());
    if (after.size() <= cap) {
        return after;
    }
    // The edit replaced before[prefix, before.size() - suffix) with after[prefix, after.size() -
    // suffix): what both texts share at their two ends stays.
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    // The suffix scan stops where it would overlap the prefix.
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    qsizetype room = std::max<qsizetype>(0, cap - prefix - suffix);
    const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    // Example: cap 4, before "ab", after "abXYZ" gives prefix 2, suffix 0, room 2, and the result
    // "abXY". A cut right after a high surrogate backs off one unit.
    if (room > 0 && room < inserted.size() && inserted[room - 1].isHighSurrogate()) {
        --room;
    }
    return after.left(prefix) + inserted.left(room) + after.right(suffix);
}

} // namespace quorel::features::settings
