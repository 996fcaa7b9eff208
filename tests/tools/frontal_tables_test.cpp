// The candidate tables made from the frontal cascade against their float source: over a pyramid of
// every check-set photo and its mirror, each compiled-in table accepts the windows the source
// accepts, judged on the window that frames them as the table frames faces (turned by its roll,
// with the big-face margin), and a mirror blob accepts them mirrored as often as its twin does.
// Tables the list leaves off are not compiled in and are skipped.
#include "cascade_xml.h"
#include "source_windows.h"
#include "sparse_model.h"

#include "detect/tables/face_tables.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace lumelle::tools {
namespace {

namespace dt = lumelle::detect::tables;

struct FrontalTable {
    std::string_view name, mirror;  // mirror: its twin, empty when it has none
    SourceFraming framing;
    double atLeast;  // share of the source's windows it must accept
};

// The big-face windows frame the source's face window at 29/33 (upright) and 29/32 (turned) of
// their side: the verification ratios of those views over the small views' 29. The shares are
// what each table keeps of the source's 271 windows today (165, 107, 164 and 85) less a margin:
// refitted stumps and recalibrated stages keep about half of the source's marginal windows, and a
// face needs only a few of them to be found.
const FrontalTable kTables[] = {
    {"afSmallFaceSparseModelTable", "", {0.0, 1.0}, 0.55},
    {"afSmallFaceSparseModelTableRoll30", "afSmallFaceSparseModelTableRolln30", {30.0, 1.0}, 0.37},
    {"afBigFaceSparseModelTable", "", {0.0, 29.0 / 33.0}, 0.57},
    {"afBigFaceSparseModelTableRoll30", "afBigFaceSparseModelTableRolln30", {30.0, 29.0 / 32.0}, 0.29},
};

TEST(FrontalTables, AcceptWhatTheFloatFrontalCascadeAccepts) {
    HaarCascade src;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_frontalface_alt.xml.gz", src, error))
        << error;
    std::vector<const FrontalTable*> which;
    std::vector<SparseCascade> tables, mirrors;
    tables.reserve(std::size(kTables));
    mirrors.reserve(std::size(kTables));
    for (const FrontalTable& t : kTables) {
        const dt::Blob* blob = dt::compiled_blob(t.name);
        if (blob == nullptr) continue;  // off
        SparseCascade& table = tables.emplace_back();
        ASSERT_TRUE(read_sparse_blob(blob->data, blob->size, nullptr, table)) << t.name;
        table = as_searched(std::move(table), t.name);
        SparseCascade& mirror = mirrors.emplace_back();
        if (t.mirror.empty()) {
            mirror = mirror_sparse_cascade(table);
        } else {
            const dt::Blob* m = dt::compiled_blob(t.mirror);
            ASSERT_NE(m, nullptr) << t.mirror << " is off while its twin is generated";
            ASSERT_TRUE(read_sparse_blob(m->data, m->size, &table, mirror)) << t.mirror;
        }
        which.push_back(&t);
    }
    // The upright table is never off.
    ASSERT_FALSE(which.empty());
    ASSERT_EQ(which.front()->name, kTables[0].name);
    std::vector<JudgedTable> judged;
    for (std::size_t i = 0; i < which.size(); ++i) judged.push_back({&tables[i], &mirrors[i], which[i]->framing});
    std::vector<SourceAgreement> got;
    ASSERT_TRUE(source_agreements_of_list(src, judged, test::testDataDir() + "/faces/checkset.txt", got, error)) << error;
    for (std::size_t i = 0; i < which.size(); ++i) {
        const SourceAgreement& a = got[i];
        std::printf("%s: source windows %ld, table accepts %ld, mirror %ld\n", std::string(which[i]->name).c_str(),
                    a.windows, a.tableAccepts, a.mirrorAccepts);
        // The source finds a few hundred windows here, nearly all on the seven faces.
        ASSERT_GE(a.windows, 40);
        EXPECT_GE(double(a.tableAccepts), which[i]->atLeast * double(a.windows))
            << which[i]->name << ": " << a.tableAccepts << " of " << a.windows;
        // A mirror blob is its twin mirrored: on the mirrored windows it decides as the twin does
        // on the plain ones, up to the resampling of turned windows (a pixel's rounding apart).
        const long slack = which[i]->framing.roll == 0.0 && which[i]->framing.frame == 1.0 ? 0 : a.windows / 50;
        EXPECT_LE(std::labs(a.mirrorAccepts - a.tableAccepts), slack) << which[i]->name;
    }
}

}  // namespace
}  // namespace lumelle::tools
