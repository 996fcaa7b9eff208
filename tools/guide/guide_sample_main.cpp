// lumelle_guide_sample PHOTO OUT.jpg OVERLAY.png [KEY=X,Y ...]
//
// Makes the key-point guide's sample face: loads PHOTO through the facade, moves the shown points
// named on the command line (KEY 0 to 23, X,Y in image pixels with y down) to where a person
// placed them, and writes a copy of PHOTO to OUT.jpg carrying the face's key-point record. Then
// reads the record back from OUT.jpg and draws its 24 points, numbered, on OVERLAY.png for a
// person to check. Prints the 24 points.
#include "engine/facade/lumelle_lib.h"
#include "engine/keypoint_record.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PHOTO OUT.jpg OVERLAY.png [KEY=X,Y ...]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string photo = argv[1], out = argv[2], overlay = argv[3];

    LumelleLib lib;
    if (lib.setImageWithURL(photo, false) != 0 || lib.faceCount() < 1) {
        std::fprintf(stderr, "%s: no face found\n", photo.c_str());
        return 1;
    }
    const float height = float(lib.sourceCGImage().height);
    for (int i = 4; i < argc; ++i) {
        int key = -1;
        float x = 0, y = 0;
        if (std::sscanf(argv[i], "%d=%f,%f", &key, &x, &y) != 3 || key < 0 || key >= 24) {
            std::fprintf(stderr, "bad correction '%s' (KEY=X,Y with KEY 0 to 23)\n", argv[i]);
            return 2;
        }
        // The facade's interface points are y up.
        lib.setShowPointByIndex(0, MUInt32(key), FPoint{x, height - y});
    }
    if (const MInt32 code = lib.SaveKeyPointsToFile(out); code != KPR_OK) {
        std::fprintf(stderr, "%s: cannot be written (code %d)\n", out.c_str(), code);
        return 1;
    }

    _tagMyInsertHeader record{};
    record.size = kInsertHeaderSize;
    if (!GetInsertHead(out.c_str(), &record)) {
        std::fprintf(stderr, "%s: no key-point record read back\n", out.c_str());
        return 1;
    }
    QImage image(QString::fromStdString(out));
    if (image.isNull()) {
        std::fprintf(stderr, "%s: cannot be decoded\n", out.c_str());
        return 1;
    }
    const int scale = image.width() < 600 ? 2 : 1;
    image = image.scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(10 * scale / 2 + 6);
    painter.setFont(font);
    for (int i = 0; i < 24; ++i) {
        const QPointF p(record.show[i].x * scale, record.show[i].y * scale);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 186, 184));
        painter.drawEllipse(p, 3.0 * scale, 3.0 * scale);
        painter.setPen(Qt::yellow);
        painter.drawText(p + QPointF(4 * scale, -3 * scale), QString::number(i));
        std::printf("%2d %5d %5d\n", i, int(record.show[i].x), int(record.show[i].y));
    }
    painter.end();
    if (!image.save(QString::fromStdString(overlay))) {
        std::fprintf(stderr, "%s: cannot be written\n", overlay.c_str());
        return 1;
    }
    return 0;
}
