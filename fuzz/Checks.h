// Checks.h - how a disagreement with the engine is reported: the trace of the input and EXPECT.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace fuzz {

// ZHANDLES_FUZZ_TRACE=1 prints every operation as it runs, also the ones
// that lead to a sanitizer's report (which ends the process at once).
extern bool const printTraces;

extern std::string traceText;  // the operations of the current input, one a line

extern char const* currentOperation;  // the operation being run, named before its line is written
extern uint64_t currentIndex;

// Prints the operations of the input and aborts.
[[noreturn]] void fail(std::string const& what);

// Fails the input unless `cond` holds; the rest is a {fmt} message.
#define EXPECT(cond, ...)                                                                                     \
    do {                                                                                                      \
        if (!(cond)) {                                                                                        \
            fail(fmt::format("{} (check `{}`, {}:{})", fmt::format(__VA_ARGS__), #cond, __FILE__, __LINE__)); \
        }                                                                                                     \
    } while (0)

}  // namespace fuzz
