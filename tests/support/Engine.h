// Engine.h - the running PHP engine behind the tests, and what it lets them observe.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include <zend.h>
#include <zend_string.h>

#include <zhandles/ZendRefCounted.h>

#include "HeapObserver.h"

// The test binary runs the engine through the embed SAPI; every test runs
// inside one request. While a test runs, every request-memory allocation
// (emalloc, efree, erealloc) is observed (HeapObserver.h): a block allocated
// by the test and still live when it ends fails the test as a leak, a block
// freed twice fails it too (and is not passed on to the engine), and tests can
// ask which blocks went back through efree.
namespace engine {

using heap::isLive;
using heap::liveBlocks;
using heap::mallocInUse;
using heap::requestedSize;
using heap::Unobserved;
using heap::wasEfreed;

// An interned string with this text, never counted and never freed by the
// tests: the engine's permanent one where it has it (e.g. "strlen",
// "Exception", "name"), else one laid out like it that lives until exit.
zend_string* interned(std::string_view text);

// Runs PHP code in the engine (outside observation); false when it failed.
bool run(char const* code);

// While it lives, the engine is as in module start-up or shutdown, as far as
// the library can tell: the interned-string storage is the permanent one (the
// engine switches it at the end of start-up and at the start of shutdown) and,
// on an engine built with ZEND_RC_DEBUG, count changes on persistent objects
// are allowed. Tests build start-up data (persistent tables and strings) in
// one and free it in another, and read it outside, as a request does.
class ModuleStartup {
public:
    ModuleStartup() noexcept
        : newInterned_(zend_new_interned_string), initInterned_(zend_string_init_interned),
          initExisting_(zend_string_init_existing_interned) {
        // Stands in for start-up during a request only. The library takes the
        // storage in place at its first call of the request phase for the
        // request one: that call is made here, before the switch.
        if (!zhandles::detail::inRequest()) {
            std::abort();
        }
        zend_interned_strings_switch_storage(false);
#if ZEND_RC_DEBUG
        rcDebug_ = zend_rc_debug;
        zend_rc_debug = false;
#endif
    }
    ~ModuleStartup() {
        zend_new_interned_string = newInterned_;
        zend_string_init_interned = initInterned_;
        zend_string_init_existing_interned = initExisting_;
#if ZEND_RC_DEBUG
        zend_rc_debug = rcDebug_;
#endif
    }
    ModuleStartup(ModuleStartup const&) = delete;
    ModuleStartup& operator=(ModuleStartup const&) = delete;

private:
    zend_new_interned_string_func_t newInterned_;
    zend_string_init_interned_func_t initInterned_;
    zend_string_init_existing_interned_func_t initExisting_;
#if ZEND_RC_DEBUG
    bool rcDebug_ = false;
#endif
};

}  // namespace engine
