// The profile (yaw 90) candidate tables against their float source: over a pyramid of every
// check-set photo and its mirror, the table accepts the windows the source cascade accepts, and
// its mirror blob accepts them on the mirrored photo. The tables were calibrated on the source's
// own windows in other photos (tests/data/faces/unseen), so this measures them on photos they were
// not made from.
#include "cascade_xml.h"
#include "source_windows.h"
#include "sparse_model.h"

#include "detect/tables/face_tables.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lumelle::tools {
namespace {

namespace dt = lumelle::detect::tables;

TEST(ProfileTables, AcceptWhatTheFloatProfileCascadeAccepts) {
    HaarCascade src;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_profileface.xml.gz", src, error)) << error;
    SparseCascade table, mirrorTable;
    ASSERT_TRUE(read_sparse_blob(dt::afSmallFaceSparseModelTable_YAW_90.data, dt::afSmallFaceSparseModelTable_YAW_90.size,
                                 nullptr, table));
    ASSERT_TRUE(read_sparse_blob(dt::afSmallFaceSparseModelTable_YAW_90_mirror.data,
                                 dt::afSmallFaceSparseModelTable_YAW_90_mirror.size, &table, mirrorTable));
    SourceAgreement all;
    ASSERT_TRUE(source_agreement_of_list(src, table, mirrorTable, test::testDataDir() + "/faces/checkset.txt", all, error)) << error;
    // The source finds a few dozen windows here (most on the faces); fewer would measure nothing.
    ASSERT_GE(all.windows, 40);
    EXPECT_GE(double(all.tableAccepts), 0.95 * double(all.windows)) << all.tableAccepts << " of " << all.windows;
    // The mirror blob is the table mirrored, so it sees the mirrored windows exactly as the table
    // sees the plain ones.
    EXPECT_EQ(all.mirrorAccepts, all.tableAccepts);
}

}  // namespace
}  // namespace lumelle::tools
