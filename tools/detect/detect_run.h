// The face detector run on an RGB photo as the facade runs it: the application's own full-range
// I420 conversion (ARGBToYUV420), a 25 MB pool, scale 32, at most 100 faces, faces under a size
// floor dropped. Shared by the quality programs.
#pragma once

#include "gray_image.h"
#include "photo_ops.h"

#include "platform/mtypes.h"

#include <string>
#include <vector>

namespace lumelle::tools {

// The photo as the application hands it to the detector: ARGBToYUV420's full-range I420, width
// and height rounded down to even.
std::vector<MUInt8> to_i420(const RgbImage& rgb, int& w, int& h);

struct DetectedFace {
    MRECT rect{};      // as the detector reports it
    FaceLabel box;     // the rectangle as a square label: centre and larger side
    MInt32 code = 0;   // orientation code
    MInt32 view = 0;   // the search's view that made it (0..25; -1: a group holding an upright frontal hit)
};

struct DetectRun {
    std::vector<DetectedFace> faces;  // kept faces, in the detector's order
    std::vector<DetectedFace> all;    // every face the detector reported
    double ms = 0;                    // processor time of the detection call
};

// Detects the faces of `photo` with orientation mode `mode` and enhancement `enhance`, keeping
// those at least `minFace` pixels wide and tall. False, with `error` set, when the engine fails.
bool detect_faces(const RgbImage& photo, int mode, int enhance, int minFace, DetectRun& out, std::string& error);

}  // namespace lumelle::tools
