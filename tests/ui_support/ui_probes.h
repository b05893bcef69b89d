#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

class QQuickItem;

namespace quorel::test::ui {

// Colour probes on a grabbed frame.
QColor colourAt(const QImage& image, QPoint point);
// The mean colour of the pixels inside `rect` (clipped to the image).
QColor averageColour(const QImage& image, QRect rect);
// The share (0..1) of the pixels inside `rect` within `tolerance` of `colour` on each channel.
double shareOfColour(const QImage& image, QRect rect, QColor colour, int tolerance = 6);
// Every channel within `tolerance`.
bool coloursClose(QColor a, QColor b, int tolerance = 6);
std::string describe(QColor colour);
// `top` (with its alpha) laid over the opaque `bottom`, as a frame shows it.
QColor over(QColor top, QColor bottom);

// Geometry probes, in window coordinates.
QRectF sceneRect(const QQuickItem* item);
// The first item under `root` (root included) with this objectName, or null.
QQuickItem* findItem(QQuickItem* root, const QString& objectName);
std::vector<QQuickItem*> findItems(QQuickItem* root, const QString& objectName);
// Visible and effectively shown (every ancestor visible, opacity above zero).
bool effectivelyVisible(const QQuickItem* item);

// `inner` lies inside `outer`, allowing `slack` pixels for rounding.
bool containsRect(const QRectF& outer, const QRectF& inner, double slack = 0.5);
std::string describe(const QRectF& rect);
// `item` is `ancestor` or lies under it.
bool isWithin(const QQuickItem* item, const QQuickItem* ancestor);
// The items of the popups open in the window that holds `anyItem` (each popup's own item, as
// the overlay stacks them).
std::vector<QQuickItem*> openPopupItems(QQuickItem* anyItem);
// What a user can press under `root`: every effectively visible Qt button and every item of ours
// that calls itself a button (or a tab) for accessibility.
std::vector<QQuickItem*> buttonsUnder(QQuickItem* root);
// The item a press at `point` (window coordinates) meets first: the top-most visible item under
// `root` that draws something or takes presses there, clips honoured; null when none.
QQuickItem* topmostItemAt(QQuickItem* root, QPointF point);

// A text item that can show rich text, with where it sits.
struct TextItemIssue {
    std::string type; // the item's QML/C++ class
    std::string objectName;
    std::string text; // its text at the time of the walk
    std::string path; // the chain of ancestors, outermost first
    int textFormat = -1;
};
// Walks every item under `root` (pass the window's contentItem to include popups): each Text
// (Label and control texts included) and TextEdit must have textFormat PlainText.
std::vector<TextItemIssue> textItemsNotPlain(QQuickItem* root);
std::string describe(const std::vector<TextItemIssue>& issues);

} // namespace quorel::test::ui
