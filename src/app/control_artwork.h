// Artwork of the strip, the tabs and the small controls, read from the shipped resources
// (drawn by tools/resgen's control-art generator). Images are read once and kept for the run; a
// missing file gives a null image, which every view draws as nothing.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

// An image of the resource folder "Background" by name without its ".png".
const QImage& BackgroundImage(const char* name);
// A named image of the resource folder "Images" by file name ("check.png").
const QImage& NamedImage(const char* fileName);

// Draws a three-part image over `rect`: caps at their own length (scaled to the rect's breadth)
// at the start and end, the centre stretched between. Vertical images run top to bottom.
void DrawThreePartImage(QPainter& painter, const QRectF& rect, const QImage& start, const QImage& center,
                        const QImage& end, bool vertical);
