// Functions.h - the whole PHP functions measured by zhandles_functions, registered with the embedded engine.
#pragma once

#include <php.h>

namespace bench {

// raw_* and lib_* of each function, and bench_nop_ref (a by-reference
// argument, unread) for the loop of the in-place filter.
extern zend_function_entry const functionEntries[];

}  // namespace bench
