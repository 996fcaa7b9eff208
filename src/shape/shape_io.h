// Text files of shapes and shape models, for training and inspection tools; the product reads
// none of them.
//
// Shapes: a point count, then "x y" pairs. Models (SaveASM/LoadASM): "n\nm\nratio\n", the mean as
// "x y " per point, the point weights, the eigenvalues (each list followed by a newline) and 2n
// lines of m eigenvector values, all numbers as "%f". Readers check every count before they
// allocate and give up on a short or unreadable file without leaving anything allocated; they do
// not judge the values themselves.
#pragma once

#include "platform/mtypes.h"
#include "shape/shape2d.h"
#include "shape/shape_model.h"

#include <cstdio>

// Largest point (or mode) count a text file may declare; larger counts are refused as corrupt.
inline constexpr MInt32 kShapeTextMaxCount = 1 << 20;

// Result codes of LoadShape2.
inline constexpr MInt32 kLoadShapeOk = 0;
inline constexpr MInt32 kLoadShapeNoFile = 1;      // the file does not open
inline constexpr MInt32 kLoadShapeBadCount = 2;    // count missing, not positive or above the limit
inline constexpr MInt32 kLoadShapeWrongCount = 3;  // count differs from the shape's
inline constexpr MInt32 kLoadShapeShort = 4;       // fewer readable pairs than the count

// Whether the rest of the current line holds anything but spaces and tabs. Leaves the stream
// where it was.
bool MoreNonWhiteSpaceOnLine(std::FILE* stream);

// "count" then count "%f" pairs. Null when the file is missing, the count is not positive or
// above the limit, a pair is missing, or memory runs out.
Shape2D* LoadShape(MHandle mem, const char* path);
// As LoadShape, with one word before the count.
Shape2D* LoadShape3(MHandle mem, const char* path);
// `count` pairs without a header; null as LoadShape.
Shape2D* LoadShape4(MHandle mem, const char* path, MInt32 count);
// Reads into an existing shape; returns one of the kLoadShape* codes. Anything but kLoadShapeOk
// leaves the shape unchanged.
MInt32 LoadShape2(Shape2D* shape, const char* path);
// Writes "count\n" then "x y\n" per point, coordinates truncated to integers. Returns 0, or 1
// when the file cannot be written.
MInt32 SaveShape(const Shape2D* shape, const char* path);

// Annotation text: lines starting with '#' are skipped; the first data line is the point count;
// each point line is "path\ttype\tx\ty\tindex\tfrom\tto", optionally followed by three more
// numbers on the same line. x and y are relative and come back multiplied by `width` and
// `height`. Null on any short read or bad count, as LoadShape.
Shape2D* LoadIMMShape(MHandle mem, const char* path, MInt32 width, MInt32 height);

// Writes the model as text (format above). Returns 0, or 1 when the file cannot be written.
MInt32 SaveASM(const ShapeModel* model, const char* path);
// Reads a model written by SaveASM into separately allocated pieces (free with freeShapeModel)
// and sets the limits to ±3·sqrt(eigenvalue). Null when the file is missing, a count is not
// positive or too large, a number is missing, or memory runs out.
ShapeModel* LoadASM(MHandle mem, const char* path);
