// Lumelle's entry: one window over the shared facade. Without a display it says so plainly
// instead of letting the windowing layer abort.
#include "app/main_window.h"
#include "canvas/pp_image_view.h"
#include "engine/facade/lumelle_lib.h"

#include <QApplication>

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
    InstallQtMainThreadDispatcher();
    MainWindow window(LumelleLib::sharedLumelleLib());
    window.show();
    return app.exec();
}
