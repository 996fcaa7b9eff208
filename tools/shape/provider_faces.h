// Training faces labelled by the face-mesh point provider (src/landmarks) instead of by hand or
// by the labels tool: the shape searches refine the provider's points, so what their classifiers
// and shape models learn is where the provider puts each point, on faces as large as the
// portraits and on copies of them shrunk to the size of faces in group photos.
#pragma once

#include "gvs_train.h"

#include <array>
#include <string>
#include <vector>

namespace gvs_provider {

struct Options {
    std::string model;                // the provider's model file (resources/landmarks/face_landmark.lmk)
    std::vector<double> eyeDistances;  // shrunk copies: eye distances in pixels (none: the photos alone)
    unsigned seed = 20261213;          // JPEG qualities of the shrunk copies
    std::string scratch;               // folder for the shrunk copies (must exist)
};

// Every face of `labelled` (photo, box and labels; the labels only seed the provider's first crop
// from their eye centres), relabelled with the provider's 95 points on the photo itself and on a
// copy shrunk (area average) so that the eyes lie each given distance apart, saved as a JPEG of a
// quality drawn from 60 to 90 in `scratch` (copies at least as large as the photo are skipped).
// A face the provider does not find is left out, with a line on stderr. Returns false with
// `error` set when the model cannot be had or a photo cannot be read or written.
bool providerFaces(const std::vector<gvs_train::TrainingFace>& labelled, const Options& options,
                   std::vector<gvs_train::TrainingFace>* out, std::string* error);

}  // namespace gvs_provider
