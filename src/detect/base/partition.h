// Detection base: partition of a sequence into classes of similar elements, and the similarity
// rules the detectors pass to it.
//
// Every detector ends a scan with many overlapping hits per object; afPartitionSeq splits them
// into the connected classes of a caller's predicate (union-find over every ordered pair) and
// the detector merges each class by its own rules.
#pragma once

#include "detect/base/seq.h"

// Non-zero when the elements `a` and `b` belong together. Called only for two different
// elements that both take part; it need not be symmetric (the pair is joined when it holds
// either way round).
using AfCmpFunc = MInt32 (*)(const MVoid* a, const MVoid* b, MVoid* userdata);

// Labels every element of `seq` with its class. The labels (MInt32, one per element in input
// order; -1 for an element that takes no part) go into a new sequence in `storage`, or in the
// input's storage when `storage` is null, stored at *labels. Classes are numbered 0, 1, 2, ...
// in the order of their first elements. With `isSet`, an element whose first 32-bit word is
// negative (a free slot of a set) takes no part. Work memory comes from a child of the result
// storage, given back before return. Returns the number of classes; 0 with *labels null when an
// argument is missing or a storage runs out of memory.
MInt32 afPartitionSeq(MHandle mem, const AfSeq* seq, AfMemStorage* storage, AfSeq** labels,
                      AfCmpFunc isEqual, MVoid* userdata, MInt32 isSet = 0);

// Similarity rules of the detectors, on plain values (each detector picks its fields).

// Face windows (square, top-left x, y and size): the centres x + size/2, y + size/2 lie within
// (larger size)/4 of each other on both axes, and the larger size is strictly below 3/2 of the
// smaller. Symmetric.
MBool afSimilarFaceWindows(MInt32 x1, MInt32 y1, MInt32 size1, MInt32 x2, MInt32 y2, MInt32 size2);

// Eye rectangles (x, y, width, height): x2 within (width1 + 2) / 5 of x1, y2 within
// (height1 + 2) / 5 of y1, each width at most (6 x the other + 2) / 5. Tolerances from the first.
MBool afSimilarEyeRects(MInt32 x1, MInt32 y1, MInt32 w1, MInt32 h1, MInt32 x2, MInt32 y2, MInt32 w2,
                        MInt32 h2);

// Square patterns (x, y, size) of the smile and feature detectors: x2, y2 within round(0.2 x
// size1) of x1, y1; size2 at most round(1.2 x size1) and size1 at most round(1.2 x size2).
MBool afSimilarPatterns(MInt32 x1, MInt32 y1, MInt32 size1, MInt32 x2, MInt32 y2, MInt32 size2);
