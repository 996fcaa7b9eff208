#include "app/print_view.h"

#include "app/app_texts.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>

QString PrintView::printJobTitle() { return AppText("title"); }

QRectF PrintView::integralRect(const QRectF& frame) {
    const QRectF r = frame.normalized();
    const double left = std::floor(r.left()), top = std::floor(r.top());
    return {left, top, std::ceil(r.right()) - left, std::ceil(r.bottom()) - top};
}

QRectF PrintView::imageRect() const {
    if (image_.isNull()) return {};
    const QRectF r = integralRect(frame_);
    const double iw = image_.width(), ih = image_.height();
    const double scale = std::min(r.width() / iw, r.height() / ih);
    // The offset is in the frame's own units: the scaled image sits centred in the frame.
    return {r.x() + (r.width() - iw * scale) * 0.5, r.y() + (r.height() - ih * scale) * 0.5, iw * scale, ih * scale};
}

void PrintView::paint(QPainter& painter) const {
    if (image_.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), image_);
    painter.restore();
}

bool PrintImage(QPrinter& printer, const QImage& image) {
    if (image.isNull()) return false;
    printer.setDocName(PrintView::printJobTitle());
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // The painter's origin is the printable area's top left.
    const PrintView view(QRectF(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size()), image);
    view.paint(painter);
    return painter.end();
}
