// HeapObserver.h - a watch over the engine's request heap and the C heap, for the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#  define HEAP_OBSERVER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define HEAP_OBSERVER_ASAN 1
#  endif
#endif

// While started, every emalloc, efree and erealloc of the engine goes through
// observing handlers, which pass each call on to the handlers the heap had.
// They record the request blocks allocated and freed since the last reset():
// a block still live at the end of a test or an input is a leak. An efree of
// a block already freed since the reset is a fault and is not passed on (with
// the engine's allocator off efree is free(), and the sanitizer would stop the
// whole run); so is an efree of a block registered as persistent memory, which
// nothing else would notice with the allocator off and which would corrupt the
// engine's heap with it on (the block stays with malloc). An erealloc of such
// a block is a fault too, and is passed on.
namespace heap {

// Installs the observing handlers on the engine's current heap.
void start();
// Gives the engine back the heap it had before start().
void stop();
// Whether the heap observed (the engine's own) is the engine's allocator, not
// the plain malloc handlers it runs on with USE_ZEND_ALLOC=0.
bool engineAllocator();
// Forgets the blocks and faults recorded so far (not the persistent blocks).
void reset();

// Whether `block` was allocated through emalloc or erealloc since the reset and is live.
bool isLive(void const* block);
// The size asked of emalloc or erealloc for a live block; 0 otherwise.
size_t requestedSize(void const* block);
// Whether `block` went back through efree (or moved away in an erealloc)
// since the reset, and was not allocated again since.
bool wasEfreed(void const* block);
// The live blocks with their sizes, and their number.
std::vector<std::pair<void const*, size_t>> live();
size_t liveBlocks();

// Persistent blocks that must never reach efree, while they are registered.
void forbidEfree(void const* block);
void allowEfree(void const* block);

// Faults seen since the last call or reset, one per line; empty when none.
std::string takeFaults();

// While one exists, allocations and frees are not recorded: for engine state
// that lives until the end of the request (interned strings, compiled code).
class Unobserved {
public:
    Unobserved();
    ~Unobserved();
    Unobserved(Unobserved const&) = delete;
    Unobserved& operator=(Unobserved const&) = delete;
};

// Bytes that malloc (the C heap, where persistent engine memory lives)
// currently has handed out; a persistent block released with free() makes
// this drop by at least its size.
size_t mallocInUse();

#ifdef HEAP_OBSERVER_ASAN
// Whether the C heap owns `block` as the start of a live allocation, and its
// usable size: the sanitizer's allocator knows every block.
bool mallocOwns(void const* block);
size_t mallocSize(void const* block);
#endif

}  // namespace heap
