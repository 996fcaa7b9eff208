// The one place where the outline glue is bound to the shape-alignment library.
#include "engine/facade/shape_searchers.h"

#if __has_include("shape/gvs.h")
#include "shape/gvs.h"

namespace {

// Each wrapper forwards to the library so that the table holds plain function pointers with
// exactly the signatures ShapeSearchers declares.
GVS_HANDLE createGlobal(MHandle mem, const MByte* model) { return gvs_create_global(mem, model); }
MInt32 searchGlobal(GVS_HANDLE h, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,
                    MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved, const MPOINT* cloud,
                    MInt32 flag) {
    return gvs_search_global(h, mem, image, x, y, w, hh, points, settings, reserved, cloud, flag);
}
MVoid releaseGlobal(GVS_HANDLE* h, MHandle mem) { gvs_release_global(h, mem); }

// The kind is pasted into the library names; for example LUMELLE_PART(mouth) binds
// gvs_create_mouth, gvs_search_mouth and gvs_release_mouth. The lambdas capture nothing, so they
// convert to Part's function pointers, and they must stay in Part's field order: create, search,
// release.
#define LUMELLE_PART(kind)                                                                                      \
    ShapeSearchers::Part {                                                                                     \
        [](MHandle mem, const MByte* model) -> GVS_HANDLE { return gvs_create_##kind(mem, model); },            \
            [](GVS_HANDLE h, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,      \
               MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved, MInt32 flag) -> MInt32 {       \
                return gvs_search_##kind(h, mem, image, x, y, w, hh, points, settings, reserved, flag);          \
            },                                                                                                 \
            [](GVS_HANDLE* h, MHandle mem) { gvs_release_##kind(h, mem); }                                     \
    }

// The aggregate follows the declaration order of ShapeSearchers: the three whole-face entries,
// then leftEye, rightEye and mouth.
const ShapeSearchers kLibrary{createGlobal, searchGlobal, releaseGlobal, LUMELLE_PART(lefteye),
                              LUMELLE_PART(righteye), LUMELLE_PART(mouth)};
#undef LUMELLE_PART

}  // namespace

#else

namespace {

// A null searcher stops every outline before any search is tried.
GVS_HANDLE noSearcher(MHandle, const MByte*) { return nullptr; }
MInt32 noGlobalSearch(GVS_HANDLE, MHandle, const GVS_IMAGE*, MInt32, MInt32, MInt32, MInt32, MPOINT*,
                      const GVS_SEARCHPARAM*, MInt32, const MPOINT*, MInt32) {
    // Should a search still be reached, it reports an argument error and leaves the points
    // untouched.
    return GVS_ERR_ARGUMENT;
}
MInt32 noPartSearch(GVS_HANDLE, MHandle, const GVS_IMAGE*, MInt32, MInt32, MInt32, MInt32, MPOINT*,
                    const GVS_SEARCHPARAM*, MInt32, MInt32) {
    return GVS_ERR_ARGUMENT;
}
// Release only clears the caller's handle, so the handle reads null afterwards just as it would
// after a real release.
MVoid noRelease(GVS_HANDLE* h, MHandle) {
    if (h) *h = nullptr;
}

const ShapeSearchers kLibrary{noSearcher,
                              noGlobalSearch,
                              noRelease,
                              {noSearcher, noPartSearch, noRelease},
                              {noSearcher, noPartSearch, noRelease},
                              {noSearcher, noPartSearch, noRelease}};

}  // namespace

#endif

// The table has static storage, so the returned reference stays valid for the whole process and is
// the same object on every call.
const ShapeSearchers& DefaultShapeSearchers() { return kLibrary; }
