#include "platform/uFreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>

void ReturnFreedMemory()
{
    malloc_trim(0);
}
#else
// Other C libraries return freed memory by themselves or offer no way to ask.
void ReturnFreedMemory() {}
#endif
