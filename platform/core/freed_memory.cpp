#include "platform/core/freed_memory.h"

// <malloc.h> brings the C library's own definitions (__GLIBC__) with it.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

void returnFreedMemoryToSystem()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void useOneHeapForAllThreads()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}
