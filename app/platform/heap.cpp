/*
 * Caps glibc's malloc at two arenas and does nothing on other C libraries.
 */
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

} // namespace tovelin::platform
