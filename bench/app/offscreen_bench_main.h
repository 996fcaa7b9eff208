// The start of an app benchmark program: the offscreen platform, settings and data in a private
// temporary home, then every registered benchmark.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <functional>

inline int RunOffscreenBenchmarks(int argc, char** argv, const char* appName,
                                  const std::function<void()>& beforeTimings = {}) {
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Lumelle");
    QApplication::setApplicationName(appName);
    if (beforeTimings) beforeTimings();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
