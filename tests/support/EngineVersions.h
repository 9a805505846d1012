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

using MallocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);
using ReallocFn = void* (*)(void*, size_t);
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

// The heap's own allocator, called by hand. A debug engine (ZEND_DEBUG)
// takes the caller's file and line too, which its leak report at request end
// names; ZEND_FILE_LINE_CC is empty in a release engine.
inline void* heapAlloc(zend_mm_heap* heap, size_t size) {
    return _zend_mm_alloc(heap, size ZEND_FILE_LINE_CC ZEND_FILE_LINE_EMPTY_CC);
}
inline void heapFree(zend_mm_heap* heap, void* p) { _zend_mm_free(heap, p ZEND_FILE_LINE_CC ZEND_FILE_LINE_EMPTY_CC); }
inline void* heapRealloc(zend_mm_heap* heap, void* p, size_t size) {
    return _zend_mm_realloc(heap, p, size ZEND_FILE_LINE_CC ZEND_FILE_LINE_EMPTY_CC);
}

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
