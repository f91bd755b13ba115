#include "platform/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdlib>
#endif

namespace tovelin::platform {

void limit_heap_arenas()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif
}

void keep_large_blocks_apart()
{
#if defined(__GLIBC__)
    constexpr int LARGE_BLOCK = 256 * 1024;
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK);
    mallopt(M_TRIM_THRESHOLD, LARGE_BLOCK);
    // Read by each process as it starts, so it must be in the environment before the first child.
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=262144:glibc.malloc.trim_threshold=262144", 0);
#endif
}

} // namespace tovelin::platform
