// The licensable portraits the smile tables are trained on, with their features marked by hand
// (pixel coordinates of the original files) and whether the mouth smiles.
#pragma once

#include <string>
#include <vector>

namespace smiletools {

struct Point2 {
    double x = 0;
    double y = 0;
};

struct Portrait {
    std::string file;     // file name inside the photo folder
    Point2 leftEye;       // the eye on the image's left
    Point2 rightEye;
    Point2 mouthLeft;     // mouth corners
    Point2 mouthRight;
    Point2 mouthCentre;   // between the lips
    bool smile = false;
};

const std::vector<Portrait>& portraits();

// A face rectangle as a frontal face detector would give it (square, upright), derived from the
// marks: side 1.1 x (eye distance + eye-to-mouth distance), centred between eyes and mouth
// horizontally and a tenth of the side above the mouth vertically.
struct FaceBox {
    double cx = 0, cy = 0, side = 0;
};
FaceBox face_box(const Portrait& p);

}  // namespace smiletools
