// Every face's points after a load, pinned for our own photos upright and turned: the load road's
// speed work must leave each of them where it was, whether the load runs on one thread or on
// helper threads too.
#include "engine/facade/lumelle_lib.h"

#include "facade_fixtures.h"
#include "landmarks/point_provider.h"
#include "load_pins.h"
#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace facade_test;

// The threads the detector's sweeps run on: 1 (one core) or every helper the pool allows.
class LoadPinTest : public ShippedFacadeTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ShippedFacadeTest::SetUp();
        work_pool::SetThreads(GetParam());
    }
    void TearDown() override {
        work_pool::SetThreads(0);
        ShippedFacadeTest::TearDown();
    }
    // Loads every case of the sanitizer share (every case when LUMELLE_PIN_ALL is set) with one
    // facade, as the window loads photo after photo, and compares each fingerprint.
    void checkPins() {
        const bool all = std::getenv("LUMELLE_PIN_ALL") != nullptr;
        LumelleLib lib(wiring());
        int checked = 0;
        for (const load_pins::PinCase& c : load_pins::pinCases()) {
            if (!all && !c.underSanitizers) continue;
            SCOPED_TRACE(std::string(c.file) + " turned " + std::to_string(c.turn));
            const auto photo = load_pins::casePhoto(facesDir(), c, dir_);
            ASSERT_FALSE(photo.empty());
            const MInt32 result = lib.setImageWithURL(photo.string(), false);
            const std::string got = load_pins::fingerprint(lib, result);
            EXPECT_EQ(got, c.fingerprint) << "now: {\"" << c.file << "\", " << c.turn << ", \"" << got << "\", "
                                          << (c.underSanitizers ? "true" : "false") << "},";
            ++checked;
        }
        EXPECT_GE(checked, 8);
    }
};

TEST_P(LoadPinTest, PointsStayWhereTheyWere) {
    ASSERT_EQ(work_pool::Threads(), GetParam());
    checkPins();
}

INSTANTIATE_TEST_SUITE_P(Threads, LoadPinTest, ::testing::Values(1, work_pool::kMaxThreads),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("OneThread") : std::string("AllThreads");
                         });

}  // namespace
