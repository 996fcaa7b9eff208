// lumelle_sigmoid_fit: makes the enhancement's tone table afSigmoid (256 rows by local mean m, 256
// entries by pixel value v) from the nine values per row given at five local means, and writes it
// as src/detect/tables/sigmoid.cpp.
//
//   lumelle_sigmoid_fit OUT.cpp
//
// Each given row follows a saturating curve A × tanh(v / k) closely (within about two levels),
// so the table is that curve with A and k fitted per given row and interpolated between the
// rows' means, plus the leftover at the given points spread bilinearly, so the given values come
// out exactly and the rest stays smooth. The result rises with v and does not rise with m; the
// tool checks both, and the given values, before it writes.
#include "cli_util.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

constexpr int kV[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
constexpr int kM[5] = {0, 64, 128, 192, 255};
constexpr int kRows[5][9] = {
    {0, 163, 231, 249, 253, 254, 254, 254, 254},
    {0, 82, 149, 194, 222, 237, 246, 250, 252},
    {0, 53, 103, 144, 177, 201, 219, 231, 238},
    {0, 39, 78, 112, 142, 167, 188, 204, 217},
    {0, 31, 62, 91, 118, 141, 162, 179, 194},
};

struct Curve {
    double a, k;
    double at(double v) const { return a * std::tanh(v / k); }
};

// Least squares over the given points, by a coarse grid refined twice around the best cell.
Curve fit_row(const int* row) {
    Curve best{200, 100};
    double bestErr = 1e300;
    double a0 = 100, a1 = 400, k0 = 5, k1 = 600;
    for (int round = 0; round < 3; ++round) {
        const double da = (a1 - a0) / 200, dk = (k1 - k0) / 200;
        for (double a = a0; a <= a1; a += da)
            for (double k = k0; k <= k1; k += dk) {
                double e = 0;
                for (int i = 1; i < 9; ++i) e += std::pow(Curve{a, k}.at(kV[i]) - row[i], 2);
                if (e < bestErr) bestErr = e, best = {a, k};
            }
        a0 = best.a - 4 * da, a1 = best.a + 4 * da, k0 = std::max(1.0, best.k - 4 * dk), k1 = best.k + 4 * dk;
    }
    return best;
}

// Linear interpolation over the knots `x` (n of them) of values `y` at `t`.
double lerp_knots(const int* x, const double* y, int n, double t) {
    int i = 0;
    while (i < n - 2 && t > x[i + 1]) ++i;
    const double f = (t - x[i]) / double(x[i + 1] - x[i]);
    return y[i] * (1 - f) + y[i + 1] * f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumelle_sigmoid_fit OUT.cpp\n");
        return 2;
    }
    Curve curves[5];
    double a[5], logk[5], residual[5][9];
    for (int r = 0; r < 5; ++r) {
        curves[r] = fit_row(kRows[r]);
        a[r] = curves[r].a;
        logk[r] = std::log(curves[r].k);
        for (int i = 0; i < 9; ++i) residual[r][i] = kRows[r][i] - curves[r].at(kV[i]);
        std::printf("m = %3d: %.2f tanh(v / %.2f), largest leftover %.2f\n", kM[r], curves[r].a, curves[r].k,
                    *std::max_element(residual[r], residual[r] + 9, [](double x, double y) { return std::fabs(x) < std::fabs(y); }));
    }
    std::vector<int> t(65536);
    for (int m = 0; m < 256; ++m) {
        const Curve c{lerp_knots(kM, a, 5, m), std::exp(lerp_knots(kM, logk, 5, m))};
        double resAtM[9];
        for (int i = 0; i < 9; ++i) {
            double col[5];
            for (int r = 0; r < 5; ++r) col[r] = residual[r][i];
            resAtM[i] = lerp_knots(kM, col, 5, m);
        }
        for (int v = 0; v < 256; ++v)
            t[std::size_t(m * 256 + v)] = std::clamp(int(std::lround(c.at(v) + lerp_knots(kV, resAtM, 9, v))), 0, 255);
    }
    // Checks: the given values exactly, rising with v, not rising with m.
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 9; ++i)
            if (t[std::size_t(kM[r] * 256 + kV[i])] != kRows[r][i]) {
                std::fprintf(stderr, "given value missed at m %d, v %d\n", kM[r], kV[i]);
                return 1;
            }
    for (int m = 0; m < 256; ++m)
        for (int v = 0; v < 256; ++v) {
            if (v > 0 && t[std::size_t(m * 256 + v)] < t[std::size_t(m * 256 + v - 1)]) {
                std::fprintf(stderr, "falls with v at m %d, v %d\n", m, v);
                return 1;
            }
            if (m > 0 && t[std::size_t(m * 256 + v)] > t[std::size_t((m - 1) * 256 + v)]) {
                std::fprintf(stderr, "rises with m at m %d, v %d\n", m, v);
                return 1;
            }
        }
    std::ostringstream o;
    o << "// Tone table of the dynamic-range enhancement, 256 rows by local mean m of 256 entries by pixel\n"
      << "// value v: A(m) tanh(v / k(m)) fitted to the nine values given per row at m = 0, 64, 128, 192 and\n"
      << "// 255, with the leftover at those values spread bilinearly so they come out exactly. The curves\n"
      << "// rise with v and rise faster for a dark neighbourhood, which lifts shadows and flat regions\n"
      << "// before the enhanced face search.\n"
      << "// Generated by lumelle_sigmoid_fit (tools/detect); do not edit by hand. Made with:\n"
      << "//   build/tools/detect/lumelle_sigmoid_fit " << shell_quote(argv[1]) << "\n"
      << "#include \"detect/enhance.h\"\n\n"
      << "namespace lumelle::detect {\n\n"
      << "constinit const std::array<MUInt8, 65536> afSigmoid = {\n";
    for (int m = 0; m < 256; ++m) {
        o << "    // m = " << m << "\n";
        for (int v = 0; v < 256; v += 16) {
            o << "   ";
            for (int j = 0; j < 16; ++j) o << " " << t[std::size_t(m * 256 + v + j)] << ",";
            o << "\n";
        }
    }
    o << "};\n\n}  // namespace lumelle::detect\n";
    if (!write_file(argv[1], o.str())) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
