/*
 * Intercepts the memory layer's allocate and free calls through linker wrap symbols, counting each
 * allocation, refusing a chosen one and tracking live and peak pool bytes. The wrappers share
 * file-scoped counters with reset and the queries, and record each pool block's size by pointer so
 * free subtracts exactly what alloc added.
 */
#include "alloc_hook.h"

#include "platform/mtypes.h"

#include <algorithm>
#include <cstdlib>
#include <execinfo.h>
#include <unordered_map>

extern "C" {
MVoid* __real__Z9MMemAllocPvm(MHandle mem, std::size_t size);
MVoid __real__Z8MMemFreePvS_(MHandle mem, MVoid* p);
}

namespace alloc_hook {
namespace {
long g_count = 0;
long g_failAt = 0;
std::size_t g_live = 0, g_peak = 0;
std::unordered_map<const void*, std::size_t>& sizes() {
    static std::unordered_map<const void*, std::size_t> m;
    return m;
}
}  // namespace

// The peak restarts at the current live bytes, not zero, so blocks still held before reset count
// toward the new peak.
void reset(long failAt) {
    g_count = 0;
    g_failAt = failAt;
    g_peak = g_live;
}
long allocations() { return g_count; }
std::size_t peakBytes() { return g_peak; }
std::size_t liveBytes() { return g_live; }

}  // namespace alloc_hook

extern "C" MVoid* __wrap__Z9MMemAllocPvm(MHandle mem, std::size_t size) {
    using namespace alloc_hook;
    // With failAt 3 the third call returns null; failAt 0 never matches, since the count is at
    // least 1 here.
    if (++g_count == g_failAt) {
        // RETOUCH_TRACE_FAIL=1 prints where the refused allocation was asked for.
        if (std::getenv("RETOUCH_TRACE_FAIL") != nullptr) {
            void* frames[12];
            backtrace_symbols_fd(frames, backtrace(frames, 12), 2);
        }
        return nullptr;
    }
    MVoid* p = __real__Z9MMemAllocPvm(mem, size);
    // Calls without a pool handle are counted but add nothing to live or peak bytes.
    if (p != nullptr && mem != nullptr) {
        sizes()[p] = size;
        g_live += size;
        g_peak = std::max(g_peak, g_live);
    }
    return p;
}

extern "C" MVoid __wrap__Z8MMemFreePvS_(MHandle mem, MVoid* p) {
    using namespace alloc_hook;
    if (p != nullptr && mem != nullptr) {
        auto it = sizes().find(p);
        // Pointers never recorded, such as those allocated without a pool, leave the live bytes
        // unchanged.
        if (it != sizes().end()) {
            g_live -= it->second;
            sizes().erase(it);
        }
    }
    __real__Z8MMemFreePvS_(mem, p);
}
