// lumelle_screenshot OUT.png [SAMPLE [STYLE [SCALE]]]: opens the window as a user would, loads
// bundled sample SAMPLE (1-4, default 4), picks shipped look STYLE in the style list (its row,
// default 2) and writes the window's picture to OUT.png, scaled by SCALE (default 1). Needs a
// display (xvfb-run -a). The window's settings, favourites and profile go to a temporary folder,
// so the user's own are neither read nor touched.
#include "app/drawn_views.h"
#include "app/home_sheet.h"
#include "app/main_window.h"
#include "app/makeup_panel.h"
#include "app/style_browser.h"
#include "canvas/pp_image_view.h"
#include "engine/facade/lumelle_lib.h"

#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "lumelle_screenshot: %s\n", what.c_str());
    return 1;
}

bool parseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fputs("usage: lumelle_screenshot OUT.png [SAMPLE 1-4 [STYLE ROW [SCALE 0.25-1]]]\n", stderr);
        return 2;
    }
    int sample = 4, style = 2;
    double scale = 1.0;
    if (argc > 2 && !parseInt(argv[2], 1, 4, sample)) return fail("the sample is a number from 1 to 4");
    if (argc > 3 && !parseInt(argv[3], 0, 999, style)) return fail("the style is a row of the style list, from 0");
    if (argc > 4) {
        char* end = nullptr;
        scale = std::strtod(argv[4], &end);
        if (end == argv[4] || *end != '\0' || !(scale >= 0.25 && scale <= 1.0)) return fail("the scale lies from 0.25 to 1");
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    QTemporaryDir home;
    if (!home.isValid()) return fail("no temporary folder for the window's settings");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name));
        qputenv(name, dir.toLocal8Bit());
    }

    QApplication::setOrganizationName("Lumelle");
    QApplication::setApplicationName("Lumelle");
    QApplication app(argc, argv);
    InstallQtMainThreadDispatcher();
    QApplication::setWindowIcon(ArtworkIcon("AppIcon"));

    LumelleLib lib;
    MainWindow window(lib);
    window.placeOnScreen();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return fail("the window was not shown");
    // The first start's wizard comes after a moment: the sample is picked past it.
    if (!QTest::qWaitFor([&] { return window.homeSheet()->isVisible(); }, 10000)) return fail("no start sheet came");
    window.homeSheet()->done(0);
    window.openPhoto(HomeSheet::samplePath(sample), true, false);
    if (!QTest::qWaitFor([&] { return lib.faceCount() > 0; }, 30000)) return fail("the sample's face was not found");

    StyleBrowser* styles = window.makeupPanel()->styleBrowser();
    if (style >= styles->model()->rowCount()) return fail("the style list has " + std::to_string(styles->model()->rowCount()) + " rows");
    styles->view()->selectionModel()->select(styles->model()->index(style), QItemSelectionModel::ClearAndSelect);
    styles->view()->scrollTo(styles->model()->index(style));
    QTest::qWait(500);  // the look's render reaches the canvas

    QImage shot = window.grab().toImage();
    if (scale < 1.0) shot = shot.scaled(shot.size() * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!shot.save(out, "PNG", 9)) return fail("cannot write " + out.toStdString());
    std::printf("%s: %dx%d, sample %d, style row %d\n", argv[1], shot.width(), shot.height(), sample, style);
    return 0;
}
