// FuzzRegressionTest.cpp - the faults the fuzzer (fuzz/) found, each kept as an ordinary test.
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

template <class Dumpable>
std::string dumpText(Dumpable const& thing, int level) {
    std::ostringstream os;
    thing.dump(os, level);
    return os.str();
}

// Every formatted dump piece starts with an empty lead text given as a null
// view; copying it with memcpy from a null pointer was undefined behaviour,
// which the sanitizer leg reports (fuzz input: a dump of an UNDEF value).
TEST(FuzzRegression, DumpPiecesWithAnEmptyLead) {
    ZendArray table(2);
    EXPECT_TRUE(table.add(ZVal(1)));
    // clang-format off: one case a line
    struct Case {
        ZVal value;
        int level;
        char const* text;
    } const cases[] = {
        {ZVal(), 0, "UNDEF"},
        {ZVal::makeNull(), 1, "  NULL"},
        {ZVal(2.5), 0, "double(2.5)"},
        {ZVal(table), 0, "array(1) {\n  [0]=>\n  int(1)\n}"},
        {ZVal(ZendArray()), 0, "NULL"},
    };
    // clang-format on
    for (auto const& c : cases) {
        EXPECT_EQ(dumpText(c.value, c.level), c.text);
    }
    EXPECT_EQ(dumpText(ZendArray(), 2), "    array(null)");
}

}  // namespace
