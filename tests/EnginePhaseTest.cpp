// EnginePhaseTest.cpp - telling module start-up from the request phase writes no engine state.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>
#include <php.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

// While it lives, the memory pages that hold the engine's process-wide
// interning handlers are read-only: a write to them ends the process. On a
// thread-safe engine every thread interns through these three pointers, so
// switching them even for a moment, while another thread's request interns,
// would hand that thread the wrong storage. The pointers are the program's
// copies (copy relocations), which may share a page with the program's own
// tables of resolved calls: what runs while the pages are read-only is called
// through pointers resolved beforehand, and anything else it calls has run
// once before.
class InterningHandlersReadOnly {
public:
    InterningHandlersReadOnly()
        : begin_(lowest() & ~(page() - 1)), size_(((highest() + sizeof(void*) + page() - 1) & ~(page() - 1)) - begin_),
          protected_(mprotect(reinterpret_cast<void*>(begin_), size_, PROT_READ) == 0) {}
    ~InterningHandlersReadOnly() {
        if (protected_) {
            mprotect(reinterpret_cast<void*>(begin_), size_, PROT_READ | PROT_WRITE);
        }
    }
    InterningHandlersReadOnly(InterningHandlersReadOnly const&) = delete;
    InterningHandlersReadOnly& operator=(InterningHandlersReadOnly const&) = delete;

    bool active() const { return protected_; }

private:
    static uintptr_t page() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }
    static uintptr_t lowest() {
        return std::min({reinterpret_cast<uintptr_t>(&zend_new_interned_string),
                         reinterpret_cast<uintptr_t>(&zend_string_init_interned),
                         reinterpret_cast<uintptr_t>(&zend_string_init_existing_interned)});
    }
    static uintptr_t highest() {
        return std::max({reinterpret_cast<uintptr_t>(&zend_new_interned_string),
                         reinterpret_cast<uintptr_t>(&zend_string_init_interned),
                         reinterpret_cast<uintptr_t>(&zend_string_init_existing_interned)});
    }

    uintptr_t begin_;
    size_t size_;
    bool protected_;
};

// ctest runs each test in a process of its own, so here the library is asked
// for the phase for the first time in the process, during a request, as an
// extension that uses it only in its functions asks.
TEST(EnginePhase, AskingDuringARequestWritesNoEngineState) {
    zend_string_init_interned_func_t const handler = zend_string_init_interned;
    bool (*volatile const askPhase)() noexcept = &zhandles::detail::inRequest;
    bool (*volatile const askCounted)(zend_refcounted const*) noexcept = &zhandles::detail::countsPersistent;
    zend_string* startupLike = zend_string_init("start-up", 8, true);  // no GC_PERSISTENT_LOCAL
    bool inRequest = false;
    bool persistentCounted = false;
    {
        InterningHandlersReadOnly guard;
        ASSERT_TRUE(guard.active());
        inRequest = askPhase();
        persistentCounted = askCounted(reinterpret_cast<zend_refcounted*>(startupLike));
    }
    free(startupLike);
    EXPECT_TRUE(inRequest);
    EXPECT_FALSE(persistentCounted);  // shared start-up data: not counted during a request
    EXPECT_EQ(zend_string_init_interned, handler);
    EXPECT_FALSE(php_during_module_startup());
    EXPECT_FALSE(php_during_module_shutdown());
}

// The harness's stand-in for start-up switches the storage as the engine
// does at the end of start-up; the library takes that span for start-up.
TEST(EnginePhase, StorageSwitchedToPermanentCountsAsStartup) {
    EXPECT_TRUE(zhandles::detail::inRequest());
    {
        engine::ModuleStartup startup;
        EXPECT_FALSE(zhandles::detail::inRequest());
        ZendString kept = ZendString::persistent("start-up");
        EXPECT_FALSE(GC_FLAGS(kept.get()) & GC_PERSISTENT_LOCAL);  // start-up data, every thread's
    }
    EXPECT_TRUE(zhandles::detail::inRequest());
}

}  // namespace
