// Differential check of a converted cascade: the fixed-point evaluation of our blob against the
// float evaluation of its source, on random windows of a real photo and on the windows the
// source accepts.
#pragma once

#include "cascade_xml.h"
#include "gray_image.h"
#include "lut_model.h"

#include <string>

namespace lumelle::tools {

struct DiffReport {
    long windows = 0;        // random windows compared
    long agree = 0;          // same result (passing all stages, or failing at the same stage)
    long decisionAgree = 0;  // both pass every stage, or both fail somewhere
    long sourcePass = 0;     // random windows the source passes
    long ourPass = 0;        // random windows our blob passes
    long stumpTotal = 0;     // stump decisions compared on the random windows (stages reached)
    long stumpAgree = 0;
    long faceWindows = 0;    // every window the source passes (full scan of the photo)
    long faceAgree = 0;      // ... that our blob passes too
};

// Compares the two at random window positions of `gray` (fixed seed), and on a full scan of the
// windows the source passes. `mirrored` flips the photo left-right first (to check a mirror blob
// against the unmirrored source: the mirror blob on a flipped photo must see the same faces).
// `leafScale` is the factor that turned source leaf values into table values.
// Every stump is compared on the first `stumpWindows` random windows.
DiffReport diff_check(const HaarCascade& src, const LutCascade& ours, double leafScale, const GrayImage& gray,
                      long windows, unsigned seed, bool mirrored = false, long stumpWindows = 2000);

bool diff_check_photo(const HaarCascade& src, const LutCascade& ours, double leafScale, const std::string& photo,
                      long windows, unsigned seed, DiffReport& out, std::string& error, bool mirrored = false);

void print_diff_report(const std::string& label, const DiffReport& r);

}  // namespace lumelle::tools
