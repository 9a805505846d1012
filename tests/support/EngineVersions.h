// EngineVersions.h - what the test harness and the fuzzer do differently on
// each supported engine version (8.2 to 8.5); the library's own version
// checks are in <zhandles/zhandles_engine.h>. Every version test of the
// harness lives here.
#pragma once

#include <cstddef>
#include <cstdlib>

#include <php_version.h>
#include <zend.h>
#include <zend_alloc.h>
#include <zend_string.h>

namespace engine::versions {

// From 8.4 a debug engine (ZEND_DEBUG) passes a heap's custom handlers the
// caller's file and line and the original caller's: HEAP_HANDLER_DC declares
// them after a handler's own parameters, HEAP_HANDLER_RELAY_CC passes them on.
// Both are empty before 8.4 and in release engines.
#if PHP_VERSION_ID >= 80400
#  define HEAP_HANDLER_DC ZEND_FILE_LINE_DC ZEND_FILE_LINE_ORIG_DC
#  define HEAP_HANDLER_RELAY_CC ZEND_FILE_LINE_RELAY_CC ZEND_FILE_LINE_ORIG_RELAY_CC
#else
#  define HEAP_HANDLER_DC
#  define HEAP_HANDLER_RELAY_CC
#endif

using MallocFn = void* (*)(size_t HEAP_HANDLER_DC);
using FreeFn = void (*)(void* HEAP_HANDLER_DC);
using ReallocFn = void* (*)(void*, size_t HEAP_HANDLER_DC);
using GcFn = size_t (*)();
using ShutdownFn = void (*)(bool, bool);

// The custom handlers of a heap. Before 8.4 a heap has no garbage-collection
// and shutdown handlers of its own: those come back null.
inline void getHeapHandlers(zend_mm_heap* heap, MallocFn* malloc, FreeFn* free, ReallocFn* realloc, GcFn* gc,
                            ShutdownFn* shutdown) {
#if PHP_VERSION_ID >= 80400
    zend_mm_get_custom_handlers_ex(heap, malloc, free, realloc, gc, shutdown);
#else
    zend_mm_get_custom_handlers(heap, malloc, free, realloc);
    *gc = nullptr;
    *shutdown = nullptr;
#endif
}

// Makes `heap` a custom heap with these handlers; before 8.4 `gc` and
// `shutdown` are not taken (the engine has no place for them).
inline void setHeapHandlers(zend_mm_heap* heap, MallocFn malloc, FreeFn free, ReallocFn realloc, GcFn gc,
                            ShutdownFn shutdown) {
#if PHP_VERSION_ID >= 80400
    zend_mm_set_custom_handlers_ex(heap, malloc, free, realloc, gc, shutdown);
#else
    (void)gc;
    (void)shutdown;
    zend_mm_set_custom_handlers(heap, malloc, free, realloc);
#endif
}

// The heap's own allocator, called by hand from a custom handler (declared
// with HEAP_HANDLER_DC). A debug engine (ZEND_DEBUG) takes the caller's file
// and line too, which its leak report at request end names: the ones the
// handler was given from 8.4, before that the handler's own.
#if PHP_VERSION_ID >= 80400
#  define HEAP_CALL_CC HEAP_HANDLER_RELAY_CC
#else
#  define HEAP_CALL_CC ZEND_FILE_LINE_CC ZEND_FILE_LINE_EMPTY_CC
#endif

// The engine's interned one-character string. ZSTR_CHAR indexes a table with
// its argument as given, and older clang warns on a plain char subscript.
inline zend_string* oneChar(unsigned char c) { return ZSTR_CHAR(c); }

// Call before php_embed_init(). Before 8.4 the engine opens shared extensions
// with RTLD_DEEPBIND, which AddressSanitizer refuses by ending the process,
// and Debian's embed configuration loads the opcode cache that way: a
// sanitized program there starts the engine without the scanned configuration
// directory, so with no shared extension (unless PHP_INI_SCAN_DIR is set).
inline void beforeStartup() {
#if PHP_VERSION_ID < 80400
#  if defined(__SANITIZE_ADDRESS__)
    setenv("PHP_INI_SCAN_DIR", "", 0);
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
    setenv("PHP_INI_SCAN_DIR", "", 0);
#    endif
#  endif
#endif
}

}  // namespace engine::versions
