// Fixed-size blocks from chunks.  Under the address sanitizer free blocks
// are poisoned, so a use after ssh_fastalloc_free is still caught.
#include "qsh32/core/sshfastalloc.h"

#include <cstddef>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"

// Hands out equal-sized blocks cut from larger heap chunks. Free blocks are chained through their
// own first bytes, so allocating and freeing pop and push the list head, and a new chunk is
// fetched only when the list is empty. Chunks go back to the heap only on uninitialize, which also
// ends the blocks still in use.
#define SSH_DEBUG_MODULE "SshFastalloc"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
struct FreeBlock {
  FreeBlock* next;
};
}  // namespace

struct SshFastMemoryAllocatorRec {
  size_t block_size;
  size_t per_chunk;
  std::vector<void*> chunks;
  FreeBlock* free_list = nullptr;
  size_t in_use = 0;
};

extern "C" {

SshFastMemoryAllocator ssh_fastalloc_initialize(size_t block_size, size_t blocks_per_chunk) {
  auto* a = new SshFastMemoryAllocatorRec;
  const size_t align = alignof(std::max_align_t);
  if (block_size < sizeof(FreeBlock)) block_size = sizeof(FreeBlock);
  // Rounding up keeps each block in a chunk aligned for ordinary types: with an alignment of 16, a
  // request for 20 bytes becomes (20 + 15) / 16 * 16 = 32.
  a->block_size = (block_size + align - 1) / align * align;
  a->per_chunk = blocks_per_chunk ? blocks_per_chunk : 1;
  return a;
}

void ssh_fastalloc_uninitialize(SshFastMemoryAllocator a) {
  if (!a) return;
  if (a->in_use)
    SSH_DEBUG(2, ("%zu blocks still in use when the allocator is freed", a->in_use));
  for (void* chunk : a->chunks) {
    // Free blocks are still poisoned here, so the whole chunk is opened up before the heap takes
    // it back.
    UNPOISON(chunk, a->block_size * a->per_chunk);
    ssh_xfree(chunk);
  }
  delete a;
}

void* ssh_fastalloc_alloc(SshFastMemoryAllocator a) {
  if (!a->free_list) {
    char* chunk = static_cast<char*>(ssh_xmalloc(a->block_size * a->per_chunk));
    a->chunks.push_back(chunk);
    // Thread the new blocks onto the free list, first block first.
    for (size_t i = a->per_chunk; i-- > 0;) {
      auto* b = reinterpret_cast<FreeBlock*>(chunk + i * a->block_size);
      b->next = a->free_list;
      a->free_list = b;
      POISON(b, a->block_size);
    }
  }
  FreeBlock* b = a->free_list;
  // The link read next lies inside the poisoned block, so this must come first.
  UNPOISON(b, a->block_size);
  a->free_list = b->next;
  a->in_use++;
  return b;
}

void ssh_fastalloc_free(SshFastMemoryAllocator a, void* block) {
  if (!block) return;
  auto* b = static_cast<FreeBlock*>(block);
  b->next = a->free_list;
  a->free_list = b;
  a->in_use--;
  POISON(b, a->block_size);
}

size_t ssh_fastalloc_blocks_in_use(SshFastMemoryAllocator a) { return a->in_use; }

}  // extern "C"
