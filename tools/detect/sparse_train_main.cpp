// lumelle_sparse_train: trains a sparse pixel-comparison cascade and writes it (and optionally its
// mirror blob and a copy under a second name) as C++ sources of the detector's tables.
//
//   lumelle_sparse_train --faces CHECKSET.txt --negatives LIST.txt [--negatives-root DIR] --name TABLE --out TABLE.cpp
//       [--mirror-name TABLE --mirror-out TABLE.cpp] [--roll DEGREES] [--stages N]
//       [--positives-per-face N] [--negatives-per-stage N] [--candidates N] [--seed S]
//       [--description TEXT] [--hold-out N] [--teacher CASCADE.xml.gz] [--no-blend 1]
//
// --teacher keeps only the blended faces that a source cascade (float evaluation) accepts upright.
// --hold-out N trains without the last N faces and reports how many of their windows pass (no
// table is written then).
// CHECKSET.txt lists labelled photos (FILE CX CY SIZE, or FILE none, which is skipped) relative to
// its own folder; LIST.txt lists non-face photos, one path a line (relative ones under DIR).
#include "cascade_xml.h"
#include "cli_util.h"
#include "float_cascade.h"
#include "lut_model.h"
#include "sparse_train.h"

#include <cstdio>
#include <cstdlib>

using namespace lumelle::tools;

namespace {

int usage() {
    std::fprintf(stderr, "usage: lumelle_sparse_train --faces CHECKSET.txt --negatives LIST.txt [--negatives-root DIR] --name TABLE --out TABLE.cpp\n"
                         "         [--mirror-name TABLE --mirror-out TABLE.cpp] [--roll DEGREES] [--stages N]\n"
                         "         [--positives-per-face N] [--negatives-per-stage N] [--candidates N] [--seed S]\n"
                         "         [--description TEXT] [--hold-out N] [--teacher CASCADE.xml.gz] [--no-blend 1]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string negativesRoot;
    std::string faces, negatives, name, out, mirrorName, mirrorOut, description = "Sparse face cascade.";
    SparseTrainOptions o;
    int holdOut = 0;
    std::string teacherPath;
    std::string command = "build/tools/detect/lumelle_sparse_train";
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--faces") faces = v;
        else if (a == "--negatives") negatives = v;
        else if (a == "--negatives-root") negativesRoot = v;
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--mirror-name") mirrorName = v;
        else if (a == "--mirror-out") mirrorOut = v;
        else if (a == "--description") description = v;
        else if (a == "--roll") o.roll = std::atof(v.c_str());
        else if (a == "--stages") o.stages = std::atoi(v.c_str());
        else if (a == "--positives-per-face") o.positivesPerFace = std::atoi(v.c_str());
        else if (a == "--negatives-per-stage") o.negatives = std::atoi(v.c_str());
        else if (a == "--candidates") o.candidates = std::atoi(v.c_str());
        else if (a == "--seed") o.seed = unsigned(std::atol(v.c_str()));
        else if (a == "--hold-out") holdOut = std::atoi(v.c_str());
        else if (a == "--teacher") teacherPath = v;
        else if (a == "--no-blend") o.blend = v != "1";
        else return false;
        return true;
    });
    if (!ok) return usage();
    if (faces.empty() || negatives.empty() || name.empty() || out.empty() || mirrorName.empty() != mirrorOut.empty())
        return usage();

    std::vector<FaceSource> sources;
    std::vector<GrayImage> negs;
    if (!load_faces(faces, sources) || !load_negatives(negatives, negs, negativesRoot)) return 1;
    if (sources.empty() || negs.empty()) {
        std::fprintf(stderr, "no faces or no negatives\n");
        return 1;
    }
    HaarCascade teacher;
    if (!teacherPath.empty()) {
        std::string error;
        if (!read_haar_cascade(teacherPath, teacher, error)) {
            std::fprintf(stderr, "%s: %s\n", teacherPath.c_str(), error.c_str());
            return 1;
        }
        o.teacher = [&teacher](const GrayImage& w) { return run_float_cascade(teacher, make_integrals(w), 0, 0) == 1; };
    }
    // Held-out faces (the last ones listed) measure how the cascade does on faces it never saw.
    std::vector<FaceSource> held;
    while (holdOut-- > 0 && sources.size() > 1) {
        held.insert(held.begin(), std::move(sources.back()));
        sources.pop_back();
    }
    std::printf("%zu faces, %zu held out, %zu negative photos\n", sources.size(), held.size(), negs.size());
    const SparseCascade c = train_sparse_cascade(sources, negs, o, stdout);
    if (!held.empty()) {
        const auto samples = make_positive_samples(held, o, o.seed + 99);
        std::size_t pass = 0;
        for (const auto& smp : samples) pass += run_sparse_cascade(c, smp) == 1;
        std::printf("held-out faces: %zu of %zu windows pass (%.1f%%)\n", pass, samples.size(),
                    100.0 * double(pass) / double(samples.size()));
        return 0;
    }
    if (c.stages.empty()) return 1;
    std::size_t weak = 0;
    for (const auto& s : c.stages) weak += s.features.size();
    const auto plain = write_sparse_blob(c, false, 0);
    const auto sizeWord = std::uint32_t(plain.size());
    if (!write_file(out, emit_blob_source(write_sparse_blob(c, false, sizeWord), name, description,
                                          "lumelle_sparse_train", command)))
        return 1;
    std::printf("%s: %zu stages, %zu features, %zu bytes -> %s\n", name.c_str(), c.stages.size(), weak, plain.size(),
                out.c_str());
    if (!mirrorName.empty()) {
        const auto m = write_sparse_blob(mirror_sparse_cascade(c), true, sizeWord);
        if (!write_file(mirrorOut, emit_blob_source(m, mirrorName, "Left-right mirror of " + name + ".",
                                                    "lumelle_sparse_train", command)))
            return 1;
        std::printf("%s: %zu bytes -> %s\n", mirrorName.c_str(), m.size(), mirrorOut.c_str());
    }
    return 0;
}
