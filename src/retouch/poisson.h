// Poisson solver of the seamless clone: inside a mask, new samples whose 5-point Laplacian equals
// the guidance's and which meet the known samples around the mask. The free pixels are held as
// runs of inside samples (sections) along rows and columns; a first guess averages independent
// one-dimensional solves along every column and row section (tridiagonal, 2 on the diagonal and
// -1 beside it, in Q11), then a fixed-point conjugate gradient (Q19 vectors, Q30 step sizes)
// refines it.
//
// Block convention: an 8-bit block one sample larger than the mask on every side, block sample
// (x + 1, y + 1) over mask position (x, y). Inside the mask it holds the guidance, outside the
// known samples; the solve writes the result over the inside samples.
// A mask sample is inside when its value lies in 65..192. Only the mask's rect is analysed.
#pragma once

#include "imagekit/types.h"
#include "platform/pool_ptr.h"

#include <span>

namespace retouch {

inline constexpr MRESULT kPoissonNoSection = -1201;

constexpr bool PoissonInside(MUInt8 v) { return MUInt8(v - 65) < 128; }

struct PoissonSection {
    MInt16 line;   // row (column) index
    MInt16 start;  // first inside sample
    MInt16 end;    // one past the last
};

// A vertical coupling: `length` pixels of a row from vector index `lower` on, whose upper
// neighbours are free, from index `upper` on.
struct PoissonRun {
    MInt32 lower;
    MInt32 upper;
    MInt32 length;
};

// The solver's set-up for one mask: row and column sections, the vector's layout by row, the
// vertical couplings. The mask is kept by reference (it must outlive the set-up).
struct PoissonSetup {
    MASK mask{};
    PoolPtr<PoissonSection> rows, cols;
    MInt32 rowCount = 0, colCount = 0;
    PoolPtr<PoissonRun> runs;  // couplings of adjacent rows, in row order
    MInt32 runCount = 0;
    MInt32 free = 0;  // free pixels: the vector's length
    MInt32 longest = 0;  // longest section
};

// Analyses the mask's rect (clipped to the mask). Returns 0, -201 (what was made is released with `setup`), or
// kPoissonNoSection when no sample is inside.
MRESULT CreatePoissonSetup(MHandle mem, const MASK& mask, PoissonSetup& setup);

// y = A x, A the 5-point Laplacian on the free pixels (4 on the diagonal, -1 for each free
// 4-neighbour), vectors in row order of the free pixels.
void PoissonApply(const PoissonSetup& setup, std::span<const MInt64> x, std::span<MInt64> y);

// Solves the block over the set-up's mask with at most `iterations` - 1 conjugate-gradient steps
// after the first guess (0 or 1: the first guess alone). A negative count leaves the block.
// Returns 0 or -201 (the block unchanged).
MRESULT PoissonSolve(MHandle mem, Block& block, const PoissonSetup& setup, MInt32 iterations);

// Set-up, solve and release in one call. Returns 0, -201 or kPoissonNoSection.
MRESULT CGUsingThomas(MHandle mem, Block& block, const MASK& mask, MInt32 iterations);

}  // namespace retouch
