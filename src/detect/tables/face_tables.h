// The cascade tables the face detector loads, as constant blobs compiled into the program.
//
// Each table is one symbol of type Blob in namespace lumelle::detect::tables, named below. The
// table list (tables/tables.list) says of each whether it is generated or off: a generated table
// lives in tables/<name>.cpp and defines that symbol; an off table has no symbol and its view is
// not searched. The build compiles the list's text and its generated tables into kTableList and
// kCompiledTables. Blob bytes must be 4-byte aligned (declare the array alignas(4)).
#pragma once

#include "platform/mtypes.h"

#include <cstddef>
#include <string_view>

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

// Every table name in load order: the sixteen sparse tables, then the eleven LUT-Haar tables.
#define LUMELLE_TABLE_NAME(name, twin) #name,
inline constexpr std::string_view kSparseNames[] = {LUMELLE_FACE_SPARSE_TABLES(LUMELLE_TABLE_NAME)};
inline constexpr std::string_view kLutNames[] = {LUMELLE_FACE_LUT_TABLES(LUMELLE_TABLE_NAME)};
#undef LUMELLE_TABLE_NAME

// Stages at the end of sparse table `name` that the search never runs: the upright small-face
// table's last one. Our tools end that table in a stage that passes every window, so what the
// search leaves out could not have rejected anything.
constexpr int unrun_sparse_stages(std::string_view name) { return name == kSparseNames[0] ? 1 : 0; }

// The table list as compiled in, and the generated tables it names.
struct NamedBlob {
    std::string_view name;
    const Blob* blob;
};
extern const std::string_view kTableList;
extern const NamedBlob kCompiledTables[];
extern const std::size_t kCompiledTableCount;

// The compiled-in blob of table `name`, or null when the list leaves it off.
inline const Blob* compiled_blob(std::string_view name) {
    for (std::size_t i = 0; i < kCompiledTableCount; ++i)
        if (kCompiledTables[i].name == name) return kCompiledTables[i].blob;
    return nullptr;
}

}  // namespace lumelle::detect::tables
