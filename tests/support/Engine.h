// Engine.h - the running PHP engine behind the tests, and what it lets them observe.
#pragma once

#include <cstddef>
#include <string_view>

#include <zend.h>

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

}  // namespace engine
