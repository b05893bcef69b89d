#include "program_icon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace quorel::runner {

QIcon programIcon() {
    QSvgRenderer renderer(QStringLiteral(":/quorel/icon/quorel.svg"));
    QIcon icon;
    if (!renderer.isValid()) {
        return icon;
    }
    // Rendered here rather than left to an icon engine plug-in, which a machine may lack.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace quorel::runner
