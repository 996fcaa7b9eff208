// The candidate tables made from the profile cascade against their float source: over a pyramid
// of every check-set photo and its mirror, each compiled-in table accepts the windows the source
// cascade accepts (a turned table judged on the window turned as its faces are), and its mirror
// blob accepts them on the mirrored photo. The tables were calibrated on the source's own windows
// in other photos (tests/data/faces/unseen), so this measures them on photos they were not made
// from. Tables the list leaves off are not compiled in and are skipped.
#include "tools/source_tables_check.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace lumelle::tools {
namespace {

using test_support::SourceTable;

// View 5 finds faces turned clockwise, view 7 counter-clockwise, each mirror the other way. The
// yaw-with-roll tables made by tools/detect/make_tables.sh keep 13 and 15 of the source's 69
// windows; the shares ask for what each keeps less a margin.
const SourceTable kTables[] = {
    {"afSmallFaceSparseModelTable_YAW_90", "afSmallFaceSparseModelTable_YAW_90_mirror", {0.0, 1.0}, 0.95},
    {"afSmallFaceSparseModelTable_YAW_Roll_30", "afSmallFaceSparseModelTable_YAW_Roll_30_mirror", {-30.0, 1.0}, 0.15},
    {"afSmallFaceSparseModelTable_YAW_Roll_n30", "afSmallFaceSparseModelTable_YAW_Roll_n30_mirror", {30.0, 1.0}, 0.15},
};

TEST(ProfileTables, AcceptWhatTheFloatProfileCascadeAccepts) {
    std::vector<std::string_view> checked;
    test_support::check_tables_against_source("haarcascade_profileface.xml.gz", kTables, checked);
    // The build compiles this test only when the list switches a profile table on.
    EXPECT_FALSE(checked.empty());
}

}  // namespace
}  // namespace lumelle::tools
