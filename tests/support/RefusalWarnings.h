// RefusalWarnings.h - the engine warnings of refused edits, caught per test.
//
// With ZHANDLES_REPORT_REFUSALS on (every build without NDEBUG), a refused
// table edit raises an engine warning "zhandles: ...". The test binaries
// catch those warnings instead of printing them: each test starts with none,
// and a test whose refusal is the point takes them and checks their words.
#pragma once

#include <string>
#include <vector>

namespace zhandles::test {
/// The refusal warnings raised since the current test began (or since the
/// last call), oldest first; the list is emptied.
std::vector<std::string> takeRefusalWarnings();
}  // namespace zhandles::test
