// Heap.h - the fuzzer's watch over the engine's request heap and the C heap.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Once started, every emalloc, efree and erealloc of the engine goes through
// observing handlers. Each input starts with an empty record: a block the
// input allocated and did not free is a leak, and an efree of a block that is
// known to be persistent memory is a fault (the engine's efree is free() when
// its allocator is off, so nothing else would notice).
namespace heap {

// Installs the observing handlers on the engine's current heap.
void start();
// Forgets the blocks of the previous input.
void beginInput();

// Whether the input allocated `block` through emalloc and has not freed it.
bool isLive(void const* block);
// The size asked of emalloc or erealloc for a live block; 0 otherwise.
size_t requestedSize(void const* block);
// The live blocks of this input with their sizes.
std::vector<std::pair<void const*, size_t>> live();

// Persistent blocks that must never reach efree, while they are registered.
void forbidEfree(void const* block);
void allowEfree(void const* block);
// Faults seen since the last call, one per line; empty when none.
std::string takeFaults();

// Whether the C heap (malloc) owns `block` as the start of a live allocation.
bool mallocOwns(void const* block);
// The usable size of a live malloc block.
size_t mallocSize(void const* block);

}  // namespace heap
