/*
 * Loads resource images once per folder and file into a process-wide cache, and draws three-part
 * images whose caps scale with the rectangle's breadth. The loaders return references into a
 * std::map, whose elements stay in place as entries are added, so callers may keep them for the
 * run.
 */
#include "app/control_artwork.h"

#include "engine/app_paths.h"

#include <map>
#include <string>

namespace {
const QImage& cached(const char* folder, const std::string& fileName) {
    // A file that fails to load is stored as a null image as well, so each missing file is looked
    // up only once.
    static std::map<std::string, QImage> images;
    const std::string key = std::string(folder) + "/" + fileName;
    auto it = images.find(key);
    if (it == images.end()) {
        const std::filesystem::path path = GetFullFileName(folder, fileName);
        QImage image;
        // An empty path from GetFullFileName leaves the image null.
        if (!path.empty()) image.load(QString::fromStdString(path.string()));
        it = images.emplace(key, std::move(image)).first;
    }
    return it->second;
}
}  // namespace

const QImage& BackgroundImage(const char* name) { return cached("Background", std::string(name) + ".png"); }

const QImage& NamedImage(const char* fileName) { return cached("Images", fileName); }

void DrawThreePartImage(QPainter& painter, const QRectF& rect, const QImage& start, const QImage& center,
                        const QImage& end, bool vertical) {
    if (rect.isEmpty()) return;
    // Cap lengths along the run, scaled with the breadth the caps are stretched to.
    auto capLength = [&](const QImage& cap) {
        if (cap.isNull()) return 0.0;
        // A 10 x 20 horizontal cap on a rect 40 high spans 10 * 40 / 20 = 20 along the run.
        return vertical ? cap.height() * rect.width() / cap.width() : cap.width() * rect.height() / cap.height();
    };
    const double run = vertical ? rect.height() : rect.width();
    double a = capLength(start), b = capLength(end);
    if (a + b > run) {  // too short for both caps: share the run between them
        // Both caps shrink by the same factor; a run of 30 with caps of 20 and 20 gives f = 0.75,
        // so 15 each and no centre.
        const double f = run / (a + b);
        a *= f;
        b *= f;
    }
    auto part = [&](double from, double length) {
        return vertical ? QRectF(rect.left(), rect.top() + from, rect.width(), length)
                        : QRectF(rect.left() + from, rect.top(), length, rect.height());
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!start.isNull()) painter.drawImage(part(0, a), start);
    if (!center.isNull() && run - a - b > 0) painter.drawImage(part(a, run - a - b), center);
    if (!end.isNull()) painter.drawImage(part(run - b, b), end);
    painter.restore();
}
