// Lumelle's entry: one window over the shared facade. Without a display it says so plainly
// instead of letting the windowing layer abort.
#include "app/drawn_views.h"
#include "app/main_window.h"
#include "app/url_callbacks.h"
#include "canvas/pp_image_view.h"
#include "engine/facade/lumelle_lib.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {
bool hasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    if (!hasDisplay()) {
        std::fputs("Lumelle needs a graphical display: no DISPLAY or WAYLAND_DISPLAY is set.\n", stderr);
        return 1;
    }
    QApplication::setOrganizationName("Lumelle");
    QApplication::setApplicationName("Lumelle");
    QApplication app(argc, argv);
    // One instance per user: a later launch hands its URL (a sign-in answer) to the first.
    const QString url = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    UrlForwarder forwarder(DefaultInstanceSocket());
    if (forwarder.handOver(url)) return 0;
    // Another launch may have become the first meanwhile; without a socket this one still runs.
    if (!forwarder.listen() && forwarder.handOver(url)) return 0;
    // A build run without installing is registered too; a failure is not the user's concern.
    (void)RegisterUrlScheme(CallbackScheme(), QCoreApplication::applicationFilePath(), UserUrlRegistrationPaths());

    InstallQtMainThreadDispatcher();
    QApplication::setWindowIcon(ArtworkIcon("AppIcon"));
    MainWindow window(LumelleLib::sharedLumelleLib());
    // Centred on the screen it opens on, and no larger than it.
    window.placeOnScreen();
    QObject::connect(&forwarder, &UrlForwarder::raiseRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.show();
    if (!url.isEmpty()) PostUrlCallback(url);
    return app.exec();
}
