/*
 * Reads rendered frames and the Qt Quick item tree for UI tests. Pixel probes average, compare and
 * count colours in a rectangle clipped to the image. Tree walks go depth-first through
 * childItems() to find items by object name, to report texts that may render rich text, to list
 * buttons and open popups, and to find the item on top at a point. Probes on an empty area or null
 * item return an invalid colour, zero, an empty rect or null.
 */
#include "ui_probes.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace quorel::test::ui {

QColor colourAt(const QImage& image, QPoint point) {
    // A point outside the image gives an invalid QColor, which coloursClose never accepts.
    if (!image.rect().contains(point)) {
        return {};
    }
    return image.pixelColor(point);
}

QColor averageColour(const QImage& image, QRect rect) {
    // Only the part inside the image counts. Channel sums are divided by the pixel count and
    // rounded to nearest: red values 10 and 11 average 10.5 and give 11.
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) {
        return {};
    }
    double r = 0, g = 0, b = 0, a = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            a += c.alpha();
        }
    }
    const double n = double(rect.width()) * rect.height();
    return QColor(int(r / n + 0.5), int(g / n + 0.5), int(b / n + 0.5), int(a / n + 0.5));
}

// All four channels, alpha included, must be within tolerance; an invalid colour on either side is
// never close.
bool coloursClose(QColor a, QColor b, int tolerance) {
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Fraction of matching pixels in the clipped area, from 0 to 1; an empty area returns 0 before any
// division.
double shareOfColour(const QImage& image, QRect rect, QColor colour, int tolerance) {
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) {
        return 0;
    }
    long matching = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            matching += coloursClose(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return double(matching) / (double(rect.width()) * rect.height());
}

std::string describe(QColor colour) {
    if (!colour.isValid()) {
        return "(no colour)";
    }
    return colour.name(QColor::HexArgb).toStdString();
}

// Blends top over bottom by top's alpha and returns an opaque colour, ignoring bottom's alpha.
// Half-transparent red over white gives red 1.0, with green and blue 0.5.
QColor over(QColor top, QColor bottom) {
    const double a = top.alphaF();
    const auto mix = [a](double t, double b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())),
                            float(mix(top.greenF(), bottom.greenF())),
                            float(mix(top.blueF(), bottom.blueF())));
}

QRectF sceneRect(const QQuickItem* item) {
    if (item == nullptr) {
        return {};
    }
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

namespace {

// Parent before children. With first set, descent stops once anything is found, so findItem gets
// the first match in pre-order.
void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out, bool first) {
    if (item == nullptr || (first && !out.empty())) {
        return;
    }
    if (item->objectName() == name) {
        out.push_back(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, name, out, first);
    }
}

// Class names from the root down, each with #objectName when one is set, joined by " > ".
std::string pathOf(const QQuickItem* item) {
    std::vector<std::string> chain;
    for (const QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
        std::string part = i->metaObject()->className();
        if (!i->objectName().isEmpty()) {
            part += "#" + i->objectName().toStdString();
        }
        chain.push_back(part);
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += (path.empty() ? "" : " > ") + *it;
    }
    return path;
}

void walkTexts(QQuickItem* item, std::vector<TextItemIssue>& out) {
    if (item == nullptr) {
        return;
    }
    // Text, Label and the controls' own texts derive from QQuickText; TextArea from QQuickTextEdit.
    // TextInput and TextField show plain text only.
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
        // Any format other than Qt::PlainText is reported, AutoText included.
        const int format = item->property("textFormat").toInt();
        if (format != Qt::PlainText) {
            out.push_back({item->metaObject()->className(), item->objectName().toStdString(),
                           item->property("text").toString().toStdString(), pathOf(item), format});
        }
    }
    for (QQuickItem* child : item->childItems()) {
        walkTexts(child, out);
    }
}

} // namespace

QQuickItem* findItem(QQuickItem* root, const QString& objectName) {
    std::vector<QQuickItem*> found;
    collect(root, objectName, found, true);
    return found.empty() ? nullptr : found.front();
}

std::vector<QQuickItem*> findItems(QQuickItem* root, const QString& objectName) {
    std::vector<QQuickItem*> found;
    collect(root, objectName, found, false);
    return found;
}

// Visible only if the item and each ancestor is visible with opacity above zero; null is never
// visible.
bool effectivelyVisible(const QQuickItem* item) {
    for (const QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0) {
            return false;
        }
    }
    return item != nullptr;
}

// slack widens the outer rect on each side, so edges off by rounding still count as inside.
bool containsRect(const QRectF& outer, const QRectF& inner, double slack) {
    return inner.left() >= outer.left() - slack && inner.top() >= outer.top() - slack &&
           inner.right() <= outer.right() + slack && inner.bottom() <= outer.bottom() + slack;
}

std::string describe(const QRectF& rect) {
    std::ostringstream out;
    out << "(" << rect.x() << ", " << rect.y() << ") " << rect.width() << " x " << rect.height();
    return out.str();
}

bool isWithin(const QQuickItem* item, const QQuickItem* ancestor) {
    for (const QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
        if (i == ancestor) {
            return true;
        }
    }
    return false;
}

// Popups are children of the window's overlay layer, not of the item that opened them, so they are
// found under the window's content item.
std::vector<QQuickItem*> openPopupItems(QQuickItem* anyItem) {
    std::vector<QQuickItem*> out;
    if (anyItem == nullptr || anyItem->window() == nullptr) {
        return out;
    }
    for (QQuickItem* layer : anyItem->window()->contentItem()->childItems()) {
        if (!layer->inherits("QQuickOverlay")) {
            continue;
        }
        for (QQuickItem* popup : layer->childItems()) {
            if (popup->inherits("QQuickPopupItem") && popup->isVisible() &&
                popup->opacity() > 0.0) {
                out.push_back(popup);
            }
        }
    }
    return out;
}

namespace {

// The accessibility role our QML gives an item (Accessible.role), when it gives one.
int accessibleRole(const QQuickItem* item) {
    // The attached Accessible object is a child QObject of the item; -1 means no role was set.
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached")) {
            return child->property("role").toInt();
        }
    }
    return -1;
}

// Hidden subtrees are skipped whole. An AbstractButton, or an item whose Accessible role is Button
// or PageTab, counts as a button.
void collectButtons(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (item == nullptr || !item->isVisible() || item->opacity() <= 0.0) {
        return;
    }
    const int role = accessibleRole(item);
    if (item->inherits("QQuickAbstractButton") || role == QAccessible::Button ||
        role == QAccessible::PageTab) {
        out.push_back(item);
        return; // a button's own parts are not buttons of their own
    }
    for (QQuickItem* child : item->childItems()) {
        collectButtons(child, out);
    }
}

// Hit test in painting order. Children are stably sorted by z, so equal z keeps declaration order,
// and they are tried from last to first. A clipping item shields its children outside its bounds.
// An item is hit itself only if it draws or accepts mouse buttons, so bare containers let the
// point through.
QQuickItem* topmost(QQuickItem* item, QPointF point) {
    if (item == nullptr || !item->isVisible() || item->opacity() <= 0.0) {
        return nullptr;
    }
    const QPointF local = item->mapFromScene(point);
    if (item->clip() && !item->contains(local)) {
        return nullptr;
    }
    QList<QQuickItem*> children = item->childItems();
    // Later siblings and higher z draw over earlier ones.
    std::stable_sort(children.begin(), children.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (QQuickItem* hit = topmost(*it, point)) {
            return hit;
        }
    }
    const bool draws = item->flags().testFlag(QQuickItem::ItemHasContents);
    const bool takesPresses = item->acceptedMouseButtons() != Qt::NoButton;
    return (draws || takesPresses) && item->contains(local) ? item : nullptr;
}

} // namespace

std::vector<QQuickItem*> buttonsUnder(QQuickItem* root) {
    std::vector<QQuickItem*> out;
    collectButtons(root, out);
    return out;
}

QQuickItem* topmostItemAt(QQuickItem* root, QPointF point) {
    return topmost(root, point);
}

std::vector<TextItemIssue> textItemsNotPlain(QQuickItem* root) {
    std::vector<TextItemIssue> issues;
    walkTexts(root, issues);
    return issues;
}

std::string describe(const std::vector<TextItemIssue>& issues) {
    std::ostringstream out;
    for (const auto& issue : issues) {
        out << issue.path << " (" << issue.type << ", textFormat " << issue.textFormat << "): \""
            << issue.text << "\"\n";
    }
    return out.str();
}

} // namespace quorel::test::ui
