// The check shared by the differential tests of the candidate tables made from one source cascade:
// over a pyramid of every check-set photo and its mirror, each compiled-in table accepts its share
// of the windows the float source accepts (judged on the window that frames them as the table
// frames faces), and a mirror blob accepts them mirrored as often as its twin does. Tables the
// list leaves off are not compiled in and are skipped.
#pragma once

#include "cascade_xml.h"
#include "source_windows.h"
#include "sparse_model.h"

#include "detect/tables/face_tables.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumelle::tools::test_support {

struct SourceTable {
    std::string_view name, mirror;  // mirror: its twin, empty when it has none
    SourceFraming framing;
    double atLeast;  // share of the source's windows it must accept
};

// Runs the check for the tables of `tables` that are compiled in; `checked` gets their names.
inline void check_tables_against_source(const std::string& cascade, std::span<const SourceTable> tables,
                                        std::vector<std::string_view>& checked) {
    namespace dt = lumelle::detect::tables;
    HaarCascade src;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/" + cascade, src, error)) << error;
    std::vector<const SourceTable*> which;
    std::vector<SparseCascade> table(tables.size()), mirror(tables.size());
    for (const SourceTable& t : tables) {
        const dt::Blob* blob = dt::compiled_blob(t.name);
        if (blob == nullptr) continue;  // off
        const std::size_t i = which.size();
        ASSERT_TRUE(read_sparse_blob(blob->data, blob->size, nullptr, table[i])) << t.name;
        table[i] = as_searched(std::move(table[i]), t.name);
        if (t.mirror.empty()) {
            mirror[i] = mirror_sparse_cascade(table[i]);
        } else {
            const dt::Blob* m = dt::compiled_blob(t.mirror);
            ASSERT_NE(m, nullptr) << t.mirror << " is off while its twin is generated";
            ASSERT_TRUE(read_sparse_blob(m->data, m->size, &table[i], mirror[i])) << t.mirror;
        }
        which.push_back(&t);
        checked.push_back(t.name);
    }
    std::vector<JudgedTable> judged;
    for (std::size_t i = 0; i < which.size(); ++i) judged.push_back({&table[i], &mirror[i], which[i]->framing});
    std::vector<SourceAgreement> got;
    ASSERT_TRUE(source_agreements_of_list(src, judged, lumelle::test::testDataDir() + "/faces/checkset.txt", got, error))
        << error;
    for (std::size_t i = 0; i < which.size(); ++i) {
        const SourceAgreement& a = got[i];
        std::printf("%s: source windows %ld, table accepts %ld, mirror %ld\n", std::string(which[i]->name).c_str(),
                    a.windows, a.tableAccepts, a.mirrorAccepts);
        // The sources find a few dozen to a few hundred windows here, most on the faces; fewer
        // would measure nothing.
        ASSERT_GE(a.windows, 40);
        EXPECT_GE(double(a.tableAccepts), which[i]->atLeast * double(a.windows))
            << which[i]->name << ": " << a.tableAccepts << " of " << a.windows;
        // A mirror blob is its twin mirrored: on the mirrored windows it decides as the twin does
        // on the plain ones, up to the resampling of turned windows (a pixel's rounding apart).
        const long slack = which[i]->framing.roll == 0.0 && which[i]->framing.frame == 1.0 ? 0 : a.windows / 50;
        EXPECT_LE(std::labs(a.mirrorAccepts - a.tableAccepts), slack) << which[i]->name;
    }
}

}  // namespace lumelle::tools::test_support
