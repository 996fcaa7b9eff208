// The candidate tables made from the profile cascade against their float source: over a pyramid
// of every check-set photo and its mirror, each compiled-in table accepts the windows the source
// cascade accepts (a turned table judged on the window turned as its faces are), and its mirror
// blob accepts them on the mirrored photo. The tables were calibrated on the source's own windows
// in other photos (tests/data/faces/unseen), so this measures them on photos they were not made
// from. Tables the list leaves off are not compiled in and are skipped.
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

struct ProfileTable {
    std::string_view name, mirror;
    SourceFraming framing;
    double atLeast;  // share of the source's windows it must accept
};

// The yaw-with-roll views: view 5 finds faces turned clockwise, view 7 counter-clockwise, each
// mirror the other way.
const ProfileTable kTables[] = {
    {"afSmallFaceSparseModelTable_YAW_90", "afSmallFaceSparseModelTable_YAW_90_mirror", {0.0, 1.0}, 0.95},
    {"afSmallFaceSparseModelTable_YAW_Roll_30", "afSmallFaceSparseModelTable_YAW_Roll_30_mirror", {-30.0, 1.0}, 0.15},
    {"afSmallFaceSparseModelTable_YAW_Roll_n30", "afSmallFaceSparseModelTable_YAW_Roll_n30_mirror", {30.0, 1.0}, 0.15},
};

TEST(ProfileTables, AcceptWhatTheFloatProfileCascadeAccepts) {
    HaarCascade src;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_profileface.xml.gz", src, error)) << error;
    std::vector<const ProfileTable*> which;
    std::vector<SparseCascade> tables, mirrors;
    tables.reserve(std::size(kTables));
    mirrors.reserve(std::size(kTables));
    for (const ProfileTable& t : kTables) {
        const dt::Blob* blob = dt::compiled_blob(t.name);
        if (blob == nullptr) continue;  // off
        const dt::Blob* m = dt::compiled_blob(t.mirror);
        ASSERT_NE(m, nullptr) << t.mirror << " is off while its twin is generated";
        SparseCascade& table = tables.emplace_back();
        ASSERT_TRUE(read_sparse_blob(blob->data, blob->size, nullptr, table)) << t.name;
        ASSERT_TRUE(read_sparse_blob(m->data, m->size, &table, mirrors.emplace_back())) << t.mirror;
        which.push_back(&t);
    }
    // The build compiles this test only when the list switches a profile table on.
    ASSERT_FALSE(which.empty());
    std::vector<JudgedTable> judged;
    for (std::size_t i = 0; i < which.size(); ++i) judged.push_back({&tables[i], &mirrors[i], which[i]->framing});
    std::vector<SourceAgreement> got;
    ASSERT_TRUE(source_agreements_of_list(src, judged, test::testDataDir() + "/faces/checkset.txt", got, error)) << error;
    for (std::size_t i = 0; i < which.size(); ++i) {
        const SourceAgreement& a = got[i];
        std::printf("%s: source windows %ld, table accepts %ld, mirror %ld\n", std::string(which[i]->name).c_str(),
                    a.windows, a.tableAccepts, a.mirrorAccepts);
        // The source finds a few dozen windows here (most on the faces); fewer would measure nothing.
        ASSERT_GE(a.windows, 40);
        EXPECT_GE(double(a.tableAccepts), which[i]->atLeast * double(a.windows))
            << which[i]->name << ": " << a.tableAccepts << " of " << a.windows;
        // The mirror blob is the table mirrored, so it sees the mirrored windows as the table sees
        // the plain ones (exactly when upright; up to a pixel's rounding of turned windows).
        const long slack = which[i]->framing.roll == 0.0 ? 0 : a.windows / 50;
        EXPECT_LE(std::labs(a.mirrorAccepts - a.tableAccepts), slack) << which[i]->name;
    }
}

}  // namespace
}  // namespace lumelle::tools
