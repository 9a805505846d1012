// Engine.cpp - starts the engine for the test binary and observes its request heap.
#include "Engine.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <php_embed.h>

#include "EngineVersions.h"

#if defined(__SANITIZE_ADDRESS__)
#  define ZH_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define ZH_ASAN 1
#  endif
#endif
#ifdef ZH_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using engine::versions::MallocFn;
using engine::versions::FreeFn;
using engine::versions::ReallocFn;
using engine::versions::GcFn;
using engine::versions::ShutdownFn;

// The engine's heap and what it used before observation began. When the
// engine runs without its own allocator (USE_ZEND_ALLOC=0) the heap has
// custom handlers of its own, which the observer passes blocks on to.
struct Observer {
    zend_mm_heap* original = nullptr;
    zend_mm_heap* observed = nullptr;   // a heap that only carries our handlers
    MallocFn nextMalloc = nullptr;
    FreeFn nextFree = nullptr;
    ReallocFn nextRealloc = nullptr;
    int paused = 0;
    std::unordered_map<void const*, size_t> live;
    std::unordered_set<void const*> freed;
    std::string faults;
} observer;

void* allocate(size_t size) {
    return observer.nextMalloc ? observer.nextMalloc(size) : _zend_mm_alloc(observer.original, size);
}
void deallocate(void* p) {
    observer.nextFree ? observer.nextFree(p) : _zend_mm_free(observer.original, p);
}
void* reallocate(void* p, size_t size) {
    return observer.nextRealloc ? observer.nextRealloc(p, size) : _zend_mm_realloc(observer.original, p, size);
}

std::string describe(void const* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

void noteAllocated(void* p, size_t size) {
    if (observer.paused == 0 && p != nullptr) {
        observer.live[p] = size;
        observer.freed.erase(p);
    }
}
// False when the block was already freed in this test: a double free.
bool noteFreed(void* p) {
    if (observer.paused != 0 || p == nullptr) {
        return true;
    }
    if (observer.live.erase(p) == 0 && observer.freed.count(p) != 0) {
        observer.faults += "request block " + describe(p) + " freed twice\n";
        return false;
    }
    observer.freed.insert(p);
    return true;
}

void* observedMalloc(size_t size) {
    void* p = allocate(size);
    noteAllocated(p, size);
    return p;
}
void observedFree(void* p) {
    if (noteFreed(p)) {
        deallocate(p);
    }
}
void* observedRealloc(void* p, size_t size) {
    void* q = reallocate(p, size);
    if (q != p) {
        noteFreed(p);
        noteAllocated(q, size);
    } else if (observer.paused == 0 && observer.live.count(p)) {
        observer.live[p] = size;
    }
    return q;
}

void startObserving() {
    observer.live.clear();
    observer.freed.clear();
    observer.faults.clear();
    observer.original = zend_mm_get_heap();
    GcFn gc = nullptr;
    ShutdownFn shutdown = nullptr;
    observer.nextMalloc = nullptr;
    observer.nextFree = nullptr;
    observer.nextRealloc = nullptr;
    if (zend_mm_is_custom_heap(observer.original)) {
        engine::versions::getHeapHandlers(observer.original, &observer.nextMalloc, &observer.nextFree,
                                          &observer.nextRealloc, &gc, &shutdown);
    }
    if (observer.observed == nullptr) {
        // Only the custom-handler fields of this heap are ever used.
        observer.observed = static_cast<zend_mm_heap*>(std::calloc(1, 16384));
    }
    engine::versions::setHeapHandlers(observer.observed, observedMalloc, observedFree, observedRealloc, gc, nullptr);
    zend_mm_set_heap(observer.observed);
}

void stopObserving() { zend_mm_set_heap(observer.original); }

// Fails the test that leaked request memory or freed a block twice.
class HeapChecker : public testing::EmptyTestEventListener {
    void OnTestStart(testing::TestInfo const&) override { startObserving(); }
    void OnTestEnd(testing::TestInfo const&) override {
        stopObserving();
        std::string leaks;
        for (auto const& [block, size] : observer.live) {
            leaks += "request block " + describe(block) + " of " + std::to_string(size) + " bytes leaked\n";
        }
        EXPECT_TRUE(leaks.empty()) << leaks;
        EXPECT_TRUE(observer.faults.empty()) << observer.faults;
    }
};

}  // namespace

namespace engine {

namespace {
std::vector<zend_string*> madeInterned;
}

bool wasEfreed(void const* block) { return observer.freed.count(block) != 0; }
bool isLive(void const* block) { return observer.live.count(block) != 0; }
size_t requestedSize(void const* block) {
    auto it = observer.live.find(block);
    return it == observer.live.end() ? 0 : it->second;
}
size_t liveBlocks() { return observer.live.size(); }

size_t mallocInUse() {
#ifdef ZH_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

Unobserved::Unobserved() { ++observer.paused; }
Unobserved::~Unobserved() { --observer.paused; }

zend_string* interned(std::string_view text) {
    // The engine's own permanent interned string where it has one (function
    // and class names, known words). With the opcode cache built in, strings
    // interned at run time are not interned at all, so any other text gets a
    // string laid out as the engine lays out its permanent ones, freed at exit.
    zend_string* key = zend_string_init(text.data(), text.size(), true);
    zend_string* found = zend_interned_string_find_permanent(key);
    if (found != nullptr) {
        zend_string_release(key);
        return found;
    }
    zend_string_hash_val(key);
    GC_TYPE_INFO(key) = GC_STRING | ((IS_STR_INTERNED | IS_STR_PERSISTENT | IS_STR_PERMANENT) << GC_FLAGS_SHIFT);
    madeInterned.push_back(key);
    return key;
}

bool run(char const* code) {
    Unobserved quiet;
    volatile bool ok = false;
    zend_try {
        ok = zend_eval_stringl(code, strlen(code), nullptr, "zhandles test") == SUCCESS;
    }
    zend_end_try();
    return ok && EG(exception) == nullptr;
}

}  // namespace engine

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    char arg0[] = "zhandles-tests";
    char* engineArgv[] = {arg0, nullptr};
    engine::versions::beforeStartup();
    if (php_embed_init(1, engineArgv) != SUCCESS) {
        std::fprintf(stderr, "cannot start the PHP engine\n");
        return 2;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new HeapChecker);
    int result = RUN_ALL_TESTS();
    php_embed_shutdown();
    for (zend_string* s : engine::madeInterned) {
        std::free(s);
    }
    return result;
}
