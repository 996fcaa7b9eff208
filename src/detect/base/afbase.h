// The detection base: one front door for the detectors.
//
// alloc.h      aligned allocation over the memory layer (afAlloc, afFree, SramAlloc)
// arena.h      arena memory manager (AfMemManager)
// image.h      image and matrix headers (AfImage, AfMat), matrix views
// seq.h        memory storages and growable sequences (AfMemStorage, AfSeq)
// partition.h  partition of a sequence into classes, similarity rules
// resize.h     nearest-neighbour and bilinear resizing
// filter.h     separable filters: Sobel, box, Gaussian (afSmooth)
// corner.h     minimum-eigenvalue corner response
// morph.h      erosion and dilation
// region.h     threshold and region copy
// integral.h   integral images
// isqrt.h      exact integer square roots
#pragma once

#include "detect/base/alloc.h"
#include "detect/base/arena.h"
#include "detect/base/corner.h"
#include "detect/base/filter.h"
#include "detect/base/image.h"
#include "detect/base/integral.h"
#include "detect/base/isqrt.h"
#include "detect/base/morph.h"
#include "detect/base/partition.h"
#include "detect/base/region.h"
#include "detect/base/resize.h"
#include "detect/base/seq.h"
#include "detect/base/types.h"
