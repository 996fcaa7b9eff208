// Printing one image: as large as the page's printable area allows without distortion, centred.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;
class QPrinter;

class PrintView {
public:
    PrintView(const QRectF& frame, QImage image) : frame_(frame), image_(std::move(image)) {}

    // The print job's name.
    static QString printJobTitle();
    // The frame with its edges moved outwards to whole units.
    static QRectF integralRect(const QRectF& frame);
    // Where the image lands: fitted into the integral frame and centred in it.
    QRectF imageRect() const;
    // Draws the whole image there (nothing without an image).
    void paint(QPainter& painter) const;

private:
    QRectF frame_;
    QImage image_;
};

// Prints `image` on one page of `printer` (its paint rectangle as the frame), with the job named
// after the program. False when nothing could be printed.
bool PrintImage(QPrinter& printer, const QImage& image);
