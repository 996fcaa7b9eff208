// Placeholder cascade tables: one stage with no features and threshold 0, so the stage sum (0)
// never exceeds the threshold and every window is rejected. The engine loads them like any table
// and finds nothing. The build defines LUMELLE_HAVE_<name> for each table that has its own
// generated source file (tables/<name>.cpp), and the placeholder of that table drops out.
#include "detect/tables/face_tables.h"

namespace lumelle::detect::tables {

namespace {
// Header {size word, 1 stage, 20 × 20}; one look-up-table stage header: weak count 0, eleven
// kind counts 0, threshold 0.
alignas(4) const MUInt32 kLutPlaceholder[4 + 13] = {68, 1, 20, 20};
// Header as above; one sparse stage header: weak count 0, threshold 0, four point counts 0.
alignas(4) const MUInt32 kSparsePlaceholder[4 + 6] = {40, 1, 20, 20};
[[maybe_unused]] const Blob kLut{reinterpret_cast<const MUInt8*>(kLutPlaceholder), sizeof kLutPlaceholder};
[[maybe_unused]] const Blob kSparse{reinterpret_cast<const MUInt8*>(kSparsePlaceholder), sizeof kSparsePlaceholder};
}  // namespace

#define LUMELLE_PLACEHOLDER(name, twin, blob) extern const Blob name = blob;
#define LUMELLE_SPARSE(name, twin) LUMELLE_PLACEHOLDER_IF_##name(LUMELLE_PLACEHOLDER(name, twin, kSparse))
#define LUMELLE_LUT(name, twin) LUMELLE_PLACEHOLDER_IF_##name(LUMELLE_PLACEHOLDER(name, twin, kLut))
#include "detect/tables/placeholder_switches.h"
LUMELLE_FACE_SPARSE_TABLES(LUMELLE_SPARSE)
LUMELLE_FACE_LUT_TABLES(LUMELLE_LUT)

}  // namespace lumelle::detect::tables
