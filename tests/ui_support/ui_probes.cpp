#include "ui_probes.h"

#include <QQuickItem>

#include <cstdlib>
#include <sstream>

namespace quorel::test::ui {

QColor colourAt(const QImage& image, QPoint point) {
    if (!image.rect().contains(point)) {
        return {};
    }
    return image.pixelColor(point);
}

QColor averageColour(const QImage& image, QRect rect) {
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

bool coloursClose(QColor a, QColor b, int tolerance) {
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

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

QRectF sceneRect(const QQuickItem* item) {
    if (item == nullptr) {
        return {};
    }
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

namespace {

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

bool effectivelyVisible(const QQuickItem* item) {
    for (const QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0) {
            return false;
        }
    }
    return item != nullptr;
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
