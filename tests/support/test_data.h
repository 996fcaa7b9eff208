// Where the tests find their data.
#pragma once

#include <cstdlib>
#include <string>

namespace lumelle::test {

// The test data folder: $LUMELLE_TEST_DATA (set by CTest), else tests/data under the working folder.
inline std::string testDataDir() {
    const char* dir = std::getenv("LUMELLE_TEST_DATA");
    return dir ? dir : "tests/data";
}

}  // namespace lumelle::test
