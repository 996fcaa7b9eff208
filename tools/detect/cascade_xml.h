// Reader of the Haar cascades that OpenCV's opencv-data package ships (the XML storage format
// with stump weak classifiers), into plain float records. Used offline by the table converter
// and by the tests that compare our fixed-point tables with their source.
#pragma once

#include <string>
#include <vector>

namespace lumelle::tools {

// One rectangle of a Haar feature, in window pixels, with its weight.
struct HaarRect {
    int x = 0, y = 0, w = 0, h = 0;
    double weight = 0.0;
};

struct HaarFeature {
    std::vector<HaarRect> rects;  // 2 or 3; the first is the whole with weight -1
};

// A stump: feature value (normalised, see float_cascade.h) below `threshold` gives `left`,
// otherwise `right`.
struct HaarStump {
    int feature = 0;
    double threshold = 0.0;
    double left = 0.0;
    double right = 0.0;
};

struct HaarStage {
    double threshold = 0.0;  // the stage passes when its summed leaf values reach it
    std::vector<HaarStump> stumps;
};

struct HaarCascade {
    int width = 0;
    int height = 0;
    std::vector<HaarStage> stages;
    std::vector<HaarFeature> features;
};

// Reads a cascade from `path` (plain or gzip-compressed XML). Returns false with a message in
// `error` when the file cannot be read, is not a stump cascade of upright Haar features, or
// refers to features it does not hold.
bool read_haar_cascade(const std::string& path, HaarCascade& out, std::string& error);

}  // namespace lumelle::tools
