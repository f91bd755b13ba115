#include "platform/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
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
#endif
}

} // namespace tovelin::platform
