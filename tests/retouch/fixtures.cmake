# Programs that fail or count pool allocations link this hook, which wraps the memory layer's
# allocation calls.
add_library(retouch_alloc_hook STATIC ${CMAKE_CURRENT_LIST_DIR}/alloc_hook.cpp)
target_link_libraries(retouch_alloc_hook PUBLIC lumelle_platform)
target_link_options(retouch_alloc_hook INTERFACE
  -Wl,--wrap=_Z9MMemAllocPvm -Wl,--wrap=_Z8MMemFreePvS_)
