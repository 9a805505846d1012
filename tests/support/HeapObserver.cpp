// HeapObserver.cpp - observing handlers on the engine's request heap.
#include "HeapObserver.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <php_version.h>
#include <zend.h>

#include "EngineVersions.h"

#ifdef HEAP_OBSERVER_ASAN
extern "C" {
size_t __sanitizer_get_current_allocated_bytes(void);
int __sanitizer_get_ownership(void const volatile* p);
size_t __sanitizer_get_allocated_size(void const volatile* p);
}
#endif

namespace {

using engine::versions::FreeFn;
using engine::versions::GcFn;
using engine::versions::MallocFn;
using engine::versions::ReallocFn;

// The observer's own records live off the C heap, in memory mapped for them:
// a refused edit's warning (emalloc'd and efree'd inside the edit) would
// otherwise leave a record node behind on malloc's books, and mallocInUse()
// would count the observer's bookkeeping as the code's own. Blocks come in
// power-of-two classes from 1 MiB chunks and go back to a free list per
// class; larger ones (the tables' bucket arrays) are mapped on their own.
class RecordPool {
public:
    static void* allocate(size_t bytes) {
        if (bytes > kChunk / 2) {
            return map(bytes);
        }
        unsigned c = sizeClass(bytes);
        if (Free* f = free_[c]) {
            free_[c] = f->next;
            return f;
        }
        size_t size = size_t{1} << c;
        if (left_ < size) {
            cursor_ = static_cast<char*>(map(kChunk));
            left_ = kChunk;
        }
        void* p = cursor_;
        cursor_ += size;
        left_ -= size;
        return p;
    }
    static void release(void* p, size_t bytes) noexcept {
        if (bytes > kChunk / 2) {
            munmap(p, bytes);
            return;
        }
        unsigned c = sizeClass(bytes);
        free_[c] = new (p) Free{free_[c]};
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr size_t kChunk = size_t{1} << 20;
    static unsigned sizeClass(size_t bytes) noexcept {
        unsigned c = 4;  // 16 bytes at least, room for a Free
        while ((size_t{1} << c) < bytes) {
            ++c;
        }
        return c;
    }
    static void* map(size_t bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return p;
    }
    static inline Free* free_[64] = {};
    static inline char* cursor_ = nullptr;
    static inline size_t left_ = 0;
};

template <class T>
struct RecordAllocator {
    using value_type = T;
    RecordAllocator() noexcept = default;
    template <class U>
    RecordAllocator(RecordAllocator<U> const&) noexcept {}  // NOLINT(google-explicit-constructor): rebinding
    T* allocate(size_t n) { return static_cast<T*>(RecordPool::allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { RecordPool::release(static_cast<void*>(p), n * sizeof(T)); }
    template <class U>
    bool operator==(RecordAllocator<U> const&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(RecordAllocator<U> const&) const noexcept {
        return false;
    }
};
using BlockSet =
    std::unordered_set<void const*, std::hash<void const*>, std::equal_to<void const*>, RecordAllocator<void const*>>;
using BlockSizes = std::unordered_map<void const*, size_t, std::hash<void const*>, std::equal_to<void const*>,
                                      RecordAllocator<std::pair<void const* const, size_t>>>;

// The engine's heap and the handlers it had before observation began. When
// the engine runs without its own allocator (USE_ZEND_ALLOC=0) the heap has
// custom handlers of its own, which the observer passes blocks on to.
struct Observer {
    zend_mm_heap* original = nullptr;
    zend_mm_heap* observed = nullptr;  // a heap that only carries our handlers
    bool originalCustom = false;       // the original runs on custom handlers (USE_ZEND_ALLOC=0)
    MallocFn nextMalloc = nullptr;
    FreeFn nextFree = nullptr;
    ReallocFn nextRealloc = nullptr;
    GcFn nextGc = nullptr;
    int paused = 0;
    BlockSizes live;
    BlockSet freed;
    BlockSet persistent;
    std::string faults;
} observer;

// Passes a block on to the heap's own handlers or allocator, with the
// caller's file and line where the engine gives them (EngineVersions.h).
void* allocate(size_t size HEAP_HANDLER_DC) {
    return observer.nextMalloc ? observer.nextMalloc(size HEAP_HANDLER_RELAY_CC)
                               : _zend_mm_alloc(observer.original, size HEAP_CALL_CC);
}
void deallocate(void* p HEAP_HANDLER_DC) {
    observer.nextFree ? observer.nextFree(p HEAP_HANDLER_RELAY_CC) : _zend_mm_free(observer.original, p HEAP_CALL_CC);
}
void* reallocate(void* p, size_t size HEAP_HANDLER_DC) {
    return observer.nextRealloc ? observer.nextRealloc(p, size HEAP_HANDLER_RELAY_CC)
                                : _zend_mm_realloc(observer.original, p, size HEAP_CALL_CC);
}

void fault(char const* kind, void const* p, char const* what) {
    char line[128];
    std::snprintf(line, sizeof line, "%s block %p %s\n", kind, p, what);
    observer.faults += line;
}

void noteAllocated(void* p, size_t size) {
    if (p == nullptr) {
        return;
    }
    observer.freed.erase(p);  // also when paused: the address holds a block again
    if (observer.paused == 0) {
        observer.live[p] = size;
    }
}
// False when the block must not reach the heap: freed already since the reset
// (a double free), or registered as persistent memory.
bool noteFreed(void* p) {
    if (observer.paused != 0 || p == nullptr) {
        return true;
    }
    if (observer.live.erase(p) == 0) {
        if (observer.persistent.count(p) != 0) {
            fault("persistent", p, "went to efree");
            return false;
        }
        if (observer.freed.count(p) != 0) {
            fault("request", p, "freed twice");
            return false;
        }
    }
    observer.freed.insert(p);
    return true;
}

void* observedMalloc(size_t size HEAP_HANDLER_DC) {
    void* p = allocate(size HEAP_HANDLER_RELAY_CC);
    noteAllocated(p, size);
    return p;
}
void observedFree(void* p HEAP_HANDLER_DC) {
    if (noteFreed(p)) {
        deallocate(p HEAP_HANDLER_RELAY_CC);
    }
}
void* observedRealloc(void* p, size_t size HEAP_HANDLER_DC) {
    bool persistent =
        observer.paused == 0 && p != nullptr && observer.live.count(p) == 0 && observer.persistent.count(p) != 0;
    if (persistent) {
        fault("persistent", p, "went to erealloc");
    }
    void* q = reallocate(p, size HEAP_HANDLER_RELAY_CC);
    if (q != p) {
        if (!persistent) {
            noteFreed(p);
        }
        noteAllocated(q, size);
    } else if (observer.paused == 0 && observer.live.count(p) != 0) {
        observer.live[p] = size;
    }
    return q;
}

// The observer passes the heap's gc handler on and needs no shutdown handler
// of its own (before 8.4 the heap has neither: see EngineVersions.h).
void readHandlers(zend_mm_heap* heap) {
    engine::versions::ShutdownFn shutdown = nullptr;
    engine::versions::getHeapHandlers(heap, &observer.nextMalloc, &observer.nextFree, &observer.nextRealloc,
                                      &observer.nextGc, &shutdown);
}
void installHandlers(zend_mm_heap* heap) {
    engine::versions::setHeapHandlers(heap, observedMalloc, observedFree, observedRealloc, observer.nextGc, nullptr);
}

}  // namespace

namespace heap {

void start() {
    if (observer.observed != nullptr && zend_mm_get_heap() == observer.observed) {
        return;  // already observing: the handlers must not pass blocks on to themselves
    }
    observer.original = zend_mm_get_heap();
    observer.nextMalloc = nullptr;
    observer.nextFree = nullptr;
    observer.nextRealloc = nullptr;
    observer.nextGc = nullptr;
    // The engine answers for the heap in use (whatever the argument), here the original.
    observer.originalCustom = zend_mm_is_custom_heap(observer.original) != 0;
    if (observer.originalCustom) {
        readHandlers(observer.original);
    }
    if (observer.observed == nullptr) {
        // Only the custom-handler fields of this heap are ever used.
        observer.observed = static_cast<zend_mm_heap*>(std::calloc(1, 16384));
    }
    installHandlers(observer.observed);
    zend_mm_set_heap(observer.observed);
}

void stop() {
    if (observer.original != nullptr && zend_mm_get_heap() == observer.observed) {
        zend_mm_set_heap(observer.original);
    }
}

bool engineAllocator() {
    if (zend_mm_get_heap() == observer.observed) {
        return !observer.originalCustom;
    }
    return !zend_mm_is_custom_heap(zend_mm_get_heap());
}

void reset() {
    observer.live.clear();
    observer.freed.clear();
    observer.faults.clear();
}

bool isLive(void const* block) { return observer.live.count(block) != 0; }

size_t requestedSize(void const* block) {
    auto it = observer.live.find(block);
    return it == observer.live.end() ? 0 : it->second;
}

bool wasEfreed(void const* block) { return observer.freed.count(block) != 0; }

std::vector<std::pair<void const*, size_t>> live() { return {observer.live.begin(), observer.live.end()}; }
size_t liveBlocks() { return observer.live.size(); }

void forbidEfree(void const* block) { observer.persistent.insert(block); }
void allowEfree(void const* block) { observer.persistent.erase(block); }

std::string takeFaults() {
    std::string out;
    out.swap(observer.faults);
    return out;
}

Unobserved::Unobserved() { ++observer.paused; }
Unobserved::~Unobserved() { --observer.paused; }

size_t mallocInUse() {
#ifdef HEAP_OBSERVER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

#ifdef HEAP_OBSERVER_ASAN
bool mallocOwns(void const* block) { return __sanitizer_get_ownership(block) != 0; }
size_t mallocSize(void const* block) { return __sanitizer_get_allocated_size(block); }
#endif

}  // namespace heap
