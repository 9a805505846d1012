// Heap.cpp - observing handlers on the engine's request heap.
#include "Heap.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include <sanitizer/allocator_interface.h>
#include <zend.h>

#include "../tests/support/EngineVersions.h"

namespace {

using MallocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);
using ReallocFn = void* (*)(void*, size_t);
using GcFn = size_t (*)();
using ShutdownFn = void (*)(bool, bool);

struct State {
    zend_mm_heap* original = nullptr;
    zend_mm_heap* observed = nullptr;  // only its custom-handler fields are used
    MallocFn nextMalloc = nullptr;
    FreeFn nextFree = nullptr;
    ReallocFn nextRealloc = nullptr;
    std::unordered_map<void const*, size_t> live;
    std::unordered_set<void const*> persistent;
    std::string faults;
} state;

// Without saved handlers the call names the original heap itself, because by then the current heap
// is the observed one and a plain emalloc would come straight back into observedMalloc().
void* forwardMalloc(size_t size) {
    return state.nextMalloc ? state.nextMalloc(size) : _zend_mm_alloc(state.original, size);
}
void forwardFree(void* p) {
    state.nextFree ? state.nextFree(p) : _zend_mm_free(state.original, p);
}
void* forwardRealloc(void* p, size_t size) {
    return state.nextRealloc ? state.nextRealloc(p, size) : _zend_mm_realloc(state.original, p, size);
}

void noteFree(void* p) {
    if (p == nullptr) {
        return;
    }
    // A block recorded in live is erased and the second test is skipped, so a fault needs both: no
    // record as an emalloc of this input, and a registration through forbidEfree().
    if (state.live.erase(p) == 0 && state.persistent.count(p) != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "persistent block %p went to efree\n", p);
        state.faults += line;
    }
}

void* observedMalloc(size_t size) {
    void* p = forwardMalloc(size);
    state.live[p] = size;
    return p;
}
void observedFree(void* p) {
    noteFree(p);
    forwardFree(p);
}
void* observedRealloc(void* p, size_t size) {
    // The old block has to leave the record before the call is forwarded. A block resized in place
    // comes back at the same address, and erasing it afterwards would drop the entry just written.
    noteFree(p);
    void* q = forwardRealloc(p, size);
    state.live[q] = size;
    return q;
}

}  // namespace

namespace heap {

void start() {
    state.original = zend_mm_get_heap();
    GcFn gc = nullptr;
    ShutdownFn shutdown = nullptr;
    if (zend_mm_is_custom_heap(state.original)) {
        // Handlers that were there before are kept, and the forward functions chain to them;
        // otherwise the three pointers stay null and select the engine's own allocator.
        engine::versions::getHeapHandlers(state.original, &state.nextMalloc, &state.nextFree, &state.nextRealloc, &gc,
                                          &shutdown);
    }
    state.observed = static_cast<zend_mm_heap*>(std::calloc(1, 16384));
    engine::versions::setHeapHandlers(state.observed, observedMalloc, observedFree, observedRealloc, gc, nullptr);
    zend_mm_set_heap(state.observed);
}

// The persistent set is left alone, so a registration outlasts the input that made it until
// allowEfree() removes it.
void beginInput() {
    state.live.clear();
    state.faults.clear();
}

bool isLive(void const* block) { return state.live.count(block) != 0; }

size_t requestedSize(void const* block) {
    auto it = state.live.find(block);
    return it == state.live.end() ? 0 : it->second;
}

std::vector<std::pair<void const*, size_t>> live() { return {state.live.begin(), state.live.end()}; }

void forbidEfree(void const* block) { state.persistent.insert(block); }
void allowEfree(void const* block) { state.persistent.erase(block); }

std::string takeFaults() {
    std::string out;
    // Swapping with an empty string hands the text over and clears the record in one step, so each
    // fault is reported once.
    out.swap(state.faults);
    return out;
}

bool mallocOwns(void const* block) { return __sanitizer_get_ownership(block) != 0; }
size_t mallocSize(void const* block) { return __sanitizer_get_allocated_size(block); }

}  // namespace heap
