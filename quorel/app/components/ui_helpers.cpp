/*
 * Exposes the layout constants, layout decisions, popup placement, icon glyphs and duration text
 * to QML. Each method forwards to the free functions in the components. The icon table is turned
 * into a name-to-glyph map once, when the object is built. Methods QML calls either cannot throw
 * or run inside atQmlBoundary with a fallback value, because an exception thrown through a QML
 * call would end the process.
 */
#include "app/components/ui_helpers.h"

#include <cmath>
#include <limits>

#include "app/components/format_duration.h"
#include "app/components/icons.h"
#include "app/components/layout_breakpoints.h"
#include "app/components/popup_placement.h"
#include "app/components/qml_boundary.h"

namespace quorel::app {

UiHelpers::UiHelpers(QObject* parent) : QObject(parent) {
    // Built once per instance, from the icon table's entries in order.
    for (const IconCodePoint& icon : kIcons) {
        const char32_t cp = icon.codePoint;
        // Each code point becomes a one-character string that can be drawn in the icon font.
        icons_.insert(QString::fromLatin1(icon.name.data(), qsizetype(icon.name.size())),
                      QString::fromUcs4(&cp, 1));
    }
}

// The constants are handed out through read methods so QML uses the same numbers as the C++ layout
// code.
double UiHelpers::layoutBreakpoint() const {
    return kLayoutBreakpoint;
}
double UiHelpers::sideColumnWidth() const {
    return kSideColumnWidth;
}
double UiHelpers::columnGap() const {
    return kColumnGap;
}
double UiHelpers::headingBreakpoint() const {
    return kHeadingBreakpoint;
}
double UiHelpers::pageContentWidth() const {
    return kPageContentWidth;
}
QString UiHelpers::iconFont() const {
    return QString::fromLatin1(kIconFontFamily);
}

bool UiHelpers::isMobileLayout(double windowWidth) const noexcept {
    return app::isMobileLayout(windowWidth);
}

bool UiHelpers::headingInOneRow(double availableWidth) const noexcept {
    return app::headingInOneRow(availableWidth);
}

bool UiHelpers::columnsSideBySide(double availableWidth, double breakpoint) const noexcept {
    return app::columnsSideBySide(availableWidth, breakpoint);
}

// pageContentX and pageContentWidthIn each compute the full span and return one half of it; QML
// needs two separate numbers.
double UiHelpers::pageContentX(double areaWidth, bool mobile) const noexcept {
    return app::pageContentSpan(areaWidth, mobile).x;
}

double UiHelpers::pageContentWidthIn(double areaWidth, bool mobile) const noexcept {
    return app::pageContentSpan(areaWidth, mobile).width;
}

QVariantMap UiHelpers::popupPlacement(const QRectF& anchor, const QSizeF& size,
                                      const QSizeF& window, bool alignRight) const {
    // Uses the default margin of 8.
    const PopupPlacement p = placePopup(anchor, size, window, alignRight);
    // A plain map with the keys x, y, height and above, because QML reads the struct's fields by
    // these names.
    return {{QStringLiteral("x"), p.x},
            {QStringLiteral("y"), p.y},
            {QStringLiteral("height"), p.height},
            {QStringLiteral("above"), p.above}};
}

double UiHelpers::pageTopMargin(bool mobile) const noexcept {
    return app::pageTopMargin(mobile);
}

QString UiHelpers::formatDuration(double milliseconds) const {
    // Any failure shows "00:00", the same text a zero or negative time gives.
    return atQmlBoundary("Formatting a duration", QStringLiteral("00:00"), [&] {
        // QML numbers are doubles: saturate instead of converting out of range.
        if (std::isnan(milliseconds) || milliseconds < 0) {
            return app::formatDuration(0);
        }
        // The int64 maximum rounds up to 2^63 as a double. Converting that value or anything
        // larger back to int64 would be out of range, so the >= test saturates instead; for
        // example 1e19 is formatted as the int64 maximum.
        const double max = double(std::numeric_limits<int64_t>::max());
        return app::formatDuration(milliseconds >= max ? std::numeric_limits<int64_t>::max()
                                                       : int64_t(milliseconds));
    });
}

} // namespace quorel::app
