// The cascade tables the face detector loads, as constant blobs compiled into the program.
//
// Each table is one symbol of type Blob in namespace lumelle::detect::tables, named below. A
// generated table lives in tables/<name>.cpp and defines that symbol; the build picks up every
// such file and a placeholder stands in for each table that has no file yet (placeholders.cpp).
// A placeholder is a one-stage cascade whose stage rejects every window: the engine loads it and
// finds nothing. Blob bytes must be 4-byte aligned (declare the array alignas(4)).
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

namespace lumelle::detect::tables {

struct Blob {
    const MUInt8* data;
    std::size_t size;
};

// X(name, twin): the load order of the engine. A twin names the blob this one mirrors (the
// mirror blob format of its kind); every other table stands alone.
#define LUMELLE_FACE_SPARSE_TABLES(X)                                           \
    X(afSmallFaceSparseModelTable, none)                                        \
    X(afSmallFaceSparseModelTableyaw60, none)                                   \
    X(afSmallFaceSparseModelTableyawn60, afSmallFaceSparseModelTableyaw60)      \
    X(afSmallFaceSparseModelTableRoll30, none)                                  \
    X(afSmallFaceSparseModelTableRolln30, afSmallFaceSparseModelTableRoll30)    \
    X(afSmallFaceSparseModelTable_YAW_Roll_30, none)                            \
    X(afSmallFaceSparseModelTable_YAW_Roll_30_mirror, afSmallFaceSparseModelTable_YAW_Roll_30) \
    X(afSmallFaceSparseModelTable_YAW_Roll_n30, none)                           \
    X(afSmallFaceSparseModelTable_YAW_Roll_n30_mirror, afSmallFaceSparseModelTable_YAW_Roll_n30) \
    X(afSmallFaceSparseModelTable_YAW_90, none)                                 \
    X(afSmallFaceSparseModelTable_YAW_90_mirror, afSmallFaceSparseModelTable_YAW_90) \
    X(afBigFaceSparseModelTable, none)                                          \
    X(afBigFaceSparseModelTableyaw60, none)                                     \
    X(afBigFaceSparseModelTableyawn60, afBigFaceSparseModelTableyaw60)          \
    X(afBigFaceSparseModelTableRoll30, none)                                    \
    X(afBigFaceSparseModelTableRolln30, afBigFaceSparseModelTableRoll30)

#define LUMELLE_FACE_LUT_TABLES(X)                                                          \
    X(afFaceModelTable_YAW_Roll_30_smallface, none)                                         \
    X(afFaceModelTable_YAW_Roll_30_Mirror_smallface, afFaceModelTable_YAW_Roll_30_smallface) \
    X(afFaceModelTable_YAW_Roll_n30_smallface, none)                                        \
    X(afFaceModelTable_YAW_Roll_n30_Mirror_smallface, afFaceModelTable_YAW_Roll_n30_smallface) \
    X(afFaceModelTable_YAW_90_smallface, none)                                              \
    X(afFaceModelTable_YAW_90_Mirror_smallface, afFaceModelTable_YAW_90_smallface)          \
    X(afFaceModelTable_smallface, none)                                                     \
    X(afFaceModelTableyaw60_smallface, none)                                                \
    X(afFaceModelTableyawn60_smallface, afFaceModelTableyaw60_smallface)                    \
    X(afFaceModelTableRoll30_smallface, none)                                               \
    X(afFaceModelTableRolln30_smallface, afFaceModelTableRoll30_smallface)

#define LUMELLE_DECLARE_TABLE(name, twin) extern const Blob name;
LUMELLE_FACE_SPARSE_TABLES(LUMELLE_DECLARE_TABLE)
LUMELLE_FACE_LUT_TABLES(LUMELLE_DECLARE_TABLE)
#undef LUMELLE_DECLARE_TABLE

}  // namespace lumelle::detect::tables
