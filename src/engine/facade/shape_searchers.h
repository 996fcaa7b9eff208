// The four shape searches as the outline glue reaches them: one table of entry points, bound by
// default to the shape-alignment library, so that tests can record the calls and force failures.
#pragma once

#include "platform/mtypes.h"
#include "shape/gvs_types.h"

struct ShapeSearchers {
    // Whole face: 95 points from the cloud points (cloudFlag 1) or from the searcher's own guess.
    GVS_HANDLE (*createGlobal)(MHandle mem, const MByte* model);
    MInt32 (*searchGlobal)(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 width,
                           MInt32 height, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                           const MPOINT* cloudPoints, MInt32 cloudFlag);
    MVoid (*releaseGlobal)(GVS_HANDLE* handle, MHandle mem);

    // Left eye, right eye and mouth: refine their points of the array in place.
    struct Part {
        GVS_HANDLE (*create)(MHandle mem, const MByte* model);
        MInt32 (*search)(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 width,
                         MInt32 height, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                         MInt32 cloudFlag);
        MVoid (*release)(GVS_HANDLE* handle, MHandle mem);
    };
    Part leftEye;
    Part rightEye;
    Part mouth;
};

// The table bound to the shape-alignment library. While that library is not part of the build,
// every create entry answers null, so an outline fails with "cannot make a searcher".
const ShapeSearchers& DefaultShapeSearchers();
