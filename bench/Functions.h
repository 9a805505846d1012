// Functions.h - the whole PHP functions measured by zhandles_functions, registered with the embedded engine.
#pragma once

#include <string>
#include <vector>

#include <php.h>

namespace bench {

// raw_* and lib_* for sum, group, flip, build and filter, the loop's
// bench_nop and bench_nop_ref, and bench_start/bench_stop/bench_fail for the
// driver's script.
extern zend_function_entry const functionEntries[];

// What bench_fail() was given, in order.
extern std::vector<std::string> failures;

}  // namespace bench
