// Engine.h - the embedded PHP engine that the benchmark programs run in.
#pragma once

#include <string>
#include <vector>

#include <php.h>

// The loop's own cost: takes any arguments, unread, and returns nothing.
ZEND_FUNCTION(bench_nop);

namespace bench {

// Starts the engine through the embed SAPI and opens one request, in which
// every pair runs; memory_limit is lifted for the large tables. False when
// the engine does not start.
bool startEngine();
void stopEngine();

// The functions every benchmark script calls, to register after
// startEngine(): bench_nop(...), bench_start() and bench_stop(string $label)
// (callgrind counts between the two, dumped under the label), and
// bench_fail(string $what) (a result differed: the run fails).
extern zend_function_entry const scriptFunctions[];

// What bench_fail() was given, in order.
extern std::vector<std::string> failures;

// Runs the program's PHP driver `script` in the open request: 0 when it ran
// to its end and every bench_fail() check held, 1 otherwise, each reason on
// stderr under the program's name.
int runScript(char const* program, char const* script, size_t length);

}  // namespace bench
