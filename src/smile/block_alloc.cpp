/*
 * Routes the smile detector's block requests and releases to its memory handle through MMemAlloc
 * and MMemFree.
 */
#include "smile/block_alloc.h"

#include "platform/ammem.h"

namespace lumelle::smile {

void* smile_alloc(std::size_t size, MHandle mem) { return MMemAlloc(mem, size); }

void smile_free(void** p, MHandle mem) {
    if (p == nullptr || *p == nullptr) return;
    MMemFree(mem, *p);
    *p = nullptr;
}

}  // namespace lumelle::smile
