// The face strip's repaint with a hundred faces, four of them visible, at rest: the fitted
// pictures are reused. Runs on the offscreen platform; pin it to one core for figures.
#include "app/kb_table_view.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

class HundredFaces : public KBTableViewDataSource {
public:
    HundredFaces() {
        for (int i = 0; i < 100; ++i) {
            QImage image(80 + 7 * (i % 5), 100, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor::fromHsv((i * 47) % 360, 160, 230));
            images_.push_back(image);
        }
    }
    int numberOfItems(const KBTableView*) override { return int(images_.size()); }
    QImage imageOfItems(KBTableView*, int index) override { return images_[std::size_t(index)]; }
    int maxVisibleCells() override { return 4; }
    float cellSpace() override { return 14; }

private:
    std::vector<QImage> images_;
};

void BM_StripRepaint(benchmark::State& state) {
    HundredFaces faces;
    KBTableView strip;
    strip.setDataSource(&faces);
    strip.resize(300, 44);
    strip.show();
    strip.setStartIndex(40);
    strip.repaint();
    const int fitsBefore = strip.fittedPictureCount();
    for (auto _ : state) strip.repaint();
    state.counters["fits"] = double(strip.fittedPictureCount() - fitsBefore);  // 0: nothing fitted again
}
BENCHMARK(BM_StripRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
