// The main of the window's offscreen widget tests: the offscreen platform, private configuration,
// data and runtime folders for the run, then every test.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline int RunOffscreenWidgetTests(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QApplication app(argc, argv);
    // The preferences file the program itself uses: without an organisation Qt reports every
    // write of the preferences as failed.
    QApplication::setOrganizationName("Lumelle");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
