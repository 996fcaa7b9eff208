// The candidate tables made from the frontal cascade against their float source: over a pyramid of
// every check-set photo and its mirror, each compiled-in table accepts the windows the source
// accepts, judged on the window that frames them as the table frames faces (turned by its roll,
// with the big-face margin), and a mirror blob accepts them mirrored as often as its twin does.
// Tables the list leaves off are not compiled in and are skipped.
#include "tools/source_tables_check.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace lumelle::tools {
namespace {

using test_support::SourceTable;

// The big-face windows frame the source's face window at 29/33 (upright) and 29/32 (turned) of
// their side: the verification ratios of those views over the small views' 29. The shares are
// what each table keeps of the source's 271 windows today (165, 107, 164 and 85) less a margin:
// refitted stumps and recalibrated stages keep about half of the source's marginal windows, and a
// face needs only a few of them to be found.
const SourceTable kTables[] = {
    {"afSmallFaceSparseModelTable", "", {0.0, 1.0}, 0.55},
    {"afSmallFaceSparseModelTableRoll30", "afSmallFaceSparseModelTableRolln30", {30.0, 1.0}, 0.37},
    {"afBigFaceSparseModelTable", "", {0.0, 29.0 / 33.0}, 0.57},
    {"afBigFaceSparseModelTableRoll30", "afBigFaceSparseModelTableRolln30", {30.0, 29.0 / 32.0}, 0.29},
};

TEST(FrontalTables, AcceptWhatTheFloatFrontalCascadeAccepts) {
    std::vector<std::string_view> checked;
    test_support::check_tables_against_source("haarcascade_frontalface_alt.xml.gz", kTables, checked);
    // The upright table is never off.
    ASSERT_FALSE(checked.empty());
    EXPECT_EQ(checked.front(), kTables[0].name);
}

}  // namespace
}  // namespace lumelle::tools
