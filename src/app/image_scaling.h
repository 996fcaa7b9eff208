// Fitting images into boxes: every thumbnail, preview and reduced save goes through these.
// Sizes are in pixels; scaling filters smoothly.
#pragma once

#include <QImage>
#include <QSize>

#include "engine/rgba_image.h"

// The largest size of the image's aspect ratio inside `box` (enlarging or reducing), rounded to
// whole pixels and at least 1 x 1. An empty image or box gives an empty size.
QSize ScaledSizeToFitSize(QSize image, QSize box);

// The whole image at its fitted size within `box`, enlarged or reduced. Null for an empty image.
QImage ScaledImageToRealFitSize(const QImage& image, QSize box);

// The image reduced to fit within `box`, never enlarged: itself (shared) when it fits already.
// The "up to" sizes of saving, favourites and sharing go through this. Null for an empty image.
QImage ScaledImageToFitWithin(const QImage& image, QSize box);

// An image of exactly `box`, transparent around the fitted and centred image. With `framed` the
// fitted area is filled white first and outlined in dark grey after drawing.
QImage ScaledImageToFitSize(const QImage& image, QSize box, bool framed);

// The facade's pixels as a QImage sharing nothing with them.
QImage QImageFromRgba(const RgbaImage& image);
RgbaImage RgbaFromQImage(const QImage& image);
