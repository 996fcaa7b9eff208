// Screenshots of what the test's (virtual) screen shows, for a person to look at: written to
// $LUMELLE_SCREENSHOTS/<stem>.png; nothing when that folder is not set.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>

namespace lumelle::test {

// False only when the picture could not be written.
inline bool SaveScreenShot(const QString& stem) {
    const QString dir = qEnvironmentVariable("LUMELLE_SCREENSHOTS");
    if (dir.isEmpty()) return true;
    QDir().mkpath(dir);
    QApplication::processEvents();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return shot.save(dir + "/" + stem + ".png");
}

}  // namespace lumelle::test
