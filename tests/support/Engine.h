// Engine.h - the running PHP engine behind the tests, and what it lets them observe.
#pragma once

#include <cstddef>
#include <string_view>

#include <zend.h>

// The test binary runs the engine through the embed SAPI; every test runs
// inside one request. While a test runs, every request-memory allocation
// (emalloc, efree, erealloc) is observed: a block allocated by the test and
// still live when it ends fails the test as a leak, a block freed twice fails
// it too (and is not passed on to the engine), and tests can ask which blocks
// went back through efree.
namespace engine {

// Whether `block` went back through efree (or moved away in an erealloc)
// while the current test ran, and was not allocated again since.
bool wasEfreed(void const* block);
// Whether `block` was allocated by emalloc while the current test ran and is live.
bool isLive(void const* block);
// The size asked of emalloc for a live block allocated in the current test; 0 otherwise.
size_t requestedSize(void const* block);
// Request blocks allocated and not freed in the current test so far.
size_t liveBlocks();

// Bytes that malloc (the C heap, where persistent engine memory lives)
// currently has handed out; a persistent block released with free() makes
// this drop by at least its size.
size_t mallocInUse();

// While one exists, allocations are not observed: for engine state that
// lives until the end of the request (interned strings, compiled code).
class Unobserved {
public:
    Unobserved();
    ~Unobserved();
    Unobserved(Unobserved const&) = delete;
    Unobserved& operator=(Unobserved const&) = delete;
};

// An interned string with this text, never counted and never freed by the
// tests: the engine's permanent one where it has it (e.g. "strlen",
// "Exception", "name"), else one laid out like it that lives until exit.
zend_string* interned(std::string_view text);

// Runs PHP code in the engine (outside observation); false when it failed.
bool run(char const* code);

}  // namespace engine
