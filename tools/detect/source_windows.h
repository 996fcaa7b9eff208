// The windows a float source cascade accepts over a pyramid of a photo, and how a converted sparse
// cascade (with its mirror) fares on them: the measure of a converted table where no labelled
// faces of its view exist (the profile view), and the face windows it is calibrated on.
//
// The pyramid starts with the photo scaled so its longer side is `longest` pixels (never enlarged)
// and shrinks by `factor` per level while the shorter side keeps `shortest` pixels or more; every
// window position of every level is judged.
#pragma once

#include "cascade_xml.h"
#include "gray_image.h"
#include "photo_ops.h"
#include "sparse_model.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lumelle::tools {

struct PyramidOptions {
    int longest = 320;
    double factor = 1.25;
    int shortest = 24;
};

std::vector<GrayImage> scan_pyramid(const GrayImage& photo, const PyramidOptions& o);

// A window the source accepts: its level, its top-left there, and its box in the photo's pixels.
struct SourceWindow {
    std::size_t level = 0;
    int x = 0, y = 0;
    FaceLabel box;
};

std::vector<SourceWindow> source_windows(const HaarCascade& src, const std::vector<GrayImage>& levels, int photoWidth);

// Boxes of overlapping windows merged into one (their mean), for groups of at least `minWindows`.
std::vector<FaceLabel> group_windows(const std::vector<SourceWindow>& windows, int minWindows);

struct SourceAgreement {
    long windows = 0;        // windows the source accepts on the photo and on its mirror
    long tableAccepts = 0;   // ... that the table accepts at the same place
    long mirrorAccepts = 0;  // ... that the mirror table accepts at the mirrored place of the mirrored level
    std::vector<long> rejectedAt;  // of the windows the table rejects, how many at each of its stages
};

// How a table frames what its source accepts: the faces it finds are turned `roll` degrees
// counter-clockwise, and the source's window is `frame` of its window's side, centred.
// `turnedPhoto`: a turned table judges the pyramid level itself turned by the roll (the mirror:
// the mirrored level turned the other way), at the whole-pixel place the source's window lands,
// as the detector meets a turned face; otherwise a window cut afresh around the source's.
struct SourceFraming {
    double roll = 0.0;
    double frame = 1.0;
    bool turnedPhoto = false;
};

// The source's windows on the photo and on its mirror, each judged by `table` where the source
// took it and by `mirrorTable` on the level mirrored (where a face turned the other way stands).
// With a framing other than the plain one, each is judged on the window that frames the source's
// as the table does (cut afresh around its centre, turned so the upright content appears turned by
// the roll; the other way for the mirror), or on the turned level (`turnedPhoto`).
SourceAgreement source_agreement(const HaarCascade& src, const SparseCascade& table, const SparseCascade& mirrorTable,
                                 const GrayImage& photo, const PyramidOptions& o = {}, const SourceFraming& framing = {});

// A table judged against the source: the table, its mirror (the table mirrored when it has no
// twin) and how it frames the source's windows.
struct JudgedTable {
    const SparseCascade* table;
    const SparseCascade* mirror;
    SourceFraming framing;
};

// The agreement of each table on the same source windows (found once per photo), summed over every
// photo of a check-set list (labels unread). False with `error` set when the list or a photo cannot
// be read.
bool source_agreements_of_list(const HaarCascade& src, const std::vector<JudgedTable>& tables, const std::string& checkset,
                               std::vector<SourceAgreement>& out, std::string& error, std::FILE* log = nullptr);

// The same for one table; a line per photo goes to `log` when given.
bool source_agreement_of_list(const HaarCascade& src, const SparseCascade& table, const SparseCascade& mirrorTable,
                              const std::string& checkset, SourceAgreement& out, std::string& error,
                              std::FILE* log = nullptr, const SourceFraming& framing = {});

// Every photo of a check-set list as gray (labels unread). False with `error` set when the list or
// a photo cannot be read.
bool load_checkset_photos(const std::string& checkset, std::vector<GrayImage>& out, std::string& error);

// Windows for teaching a converted table its source's decisions: every window of a pyramid of each
// photo and of the photo mirrored, judged by the float source, kept as a 20 x 20 image with a
// chance that makes each depth (stages passed; the stage count for an accepted window) contribute
// about `perDepth` windows. The rare deep windows, those that decide the late stages, are all kept.
// Selection hashes the window's place with `seed`, so the result does not depend on `threads`.
// A source whose window is not 20 x 20 yields nothing. With a `margin`, each window is kept with
// that many pixels of its level around it (edge pixels repeated past the level's border), so a
// turned table's view of the same place can be cut from it (mined_windows_turned).
struct DepthWindows {
    std::vector<GrayImage> windows;  // (20 + 2 margin) square, the judged window in the middle
    int margin = 0;
    std::vector<int> depth;
    std::vector<long> scanned;  // windows of each depth over all photos
};
DepthWindows mine_source_depths(const HaarCascade& src, const std::vector<GrayImage>& photos, const PyramidOptions& o,
                                long perDepth, unsigned seed, int threads, int margin = 0);

// The mined windows as the source judged them (`upright`, 20 x 20) and as a table for faces turned
// `roll` degrees counter-clockwise sees the same place (`seen`: the window cut about the same
// centre, turned so that upright content appears turned by the roll; left empty at roll 0, where
// the table sees the very window the source judged). A turn needs a margin of at least 5 pixels
// (the turned window's corners); false otherwise.
bool mined_windows_turned(const DepthWindows& d, double roll, std::vector<GrayImage>& upright, std::vector<GrayImage>& seen);

}  // namespace lumelle::tools
