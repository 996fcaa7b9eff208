#include "platform/growable_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GrowableBytes, KeepsEveryByteAcrossGrowthAndMoves) {
    GrowableBytes bytes;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {  // grows from nothing past the sizes glibc maps on its own
        const std::string piece(std::size_t(i % 997 + 1), char('a' + i % 26));
        bytes.append(piece);
        expected += piece;
    }
    EXPECT_EQ(bytes.view(), expected);
    EXPECT_GE(bytes.capacity(), bytes.size());

    bytes.resize(10);  // shrinking keeps the start
    EXPECT_EQ(bytes.view(), expected.substr(0, 10));

    GrowableBytes moved(std::move(bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(moved.view(), expected.substr(0, 10));
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.capacity(), 0u);
}

}  // namespace
