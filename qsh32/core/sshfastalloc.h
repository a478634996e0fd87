// Fixed-size block allocator: blocks of one size are carved from chunks of
// blocks_per_chunk blocks and recycled through a free list, so that many
// short-lived small records cost no heap calls.  Blocks are aligned for any
// type.  Allocation never fails (running out of memory ends the program).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshFastMemoryAllocatorRec* SshFastMemoryAllocator;

SshFastMemoryAllocator ssh_fastalloc_initialize(size_t block_size, size_t blocks_per_chunk);
// Frees every chunk; blocks still handed out become invalid.
void ssh_fastalloc_uninitialize(SshFastMemoryAllocator allocator);
void* ssh_fastalloc_alloc(SshFastMemoryAllocator allocator);
void ssh_fastalloc_free(SshFastMemoryAllocator allocator, void* block);
// Blocks handed out and not yet freed.
size_t ssh_fastalloc_blocks_in_use(SshFastMemoryAllocator allocator);

#ifdef __cplusplus
}
#endif
