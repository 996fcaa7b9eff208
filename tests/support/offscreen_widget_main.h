// The body of main() for a GoogleTest program of widgets on the offscreen platform: its own
// preferences and data folders, removed at exit, and the QApplication the tests run in.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lumelle::test {

inline int RunOffscreenWidgetTests(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QApplication app(argc, argv);
    // The preferences file the program itself uses: without an organisation Qt reports every
    // write of the preferences as failed.
    QApplication::setOrganizationName("Lumelle");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace lumelle::test
