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

// A reference made during a request on start-up data holds it as the value
// did, uncounted: the reference's destructor (zval_ptr_dtor of what it holds)
// once dropped a count the value had never taken, and freed the start-up
// table or string (fuzz input: ZVal::newRef of a value holding the persistent
// table, then the reference dropped). Two module-lifetime references each, so
// that a wrong drop shows as a count rather than a freed block.
TEST(FuzzRegression, ReferencesOnStartupDataLeaveItsCount) {
    zend_string* s = nullptr;
    zend_array* t = nullptr;
    {
        engine::ModuleStartup startup;
        s = zend_string_init("start-up", 8, true);
        t = static_cast<zend_array*>(pemalloc(sizeof(HashTable), 1));
        zend_hash_init(t, 8, nullptr, ZVAL_PTR_DTOR, 1);
        GC_ADDREF(s);
        GC_ADDREF(t);
    }
    {
        ZVal str(ZendString(s, false));
        str.makeRef();
        ZVal table = ZVal::newRef(ZVal(ZendArray(t)));
        ZVal shared(table);  // NOLINT(performance-unnecessary-copy-initialization): a second holder of the reference
        EXPECT_EQ(GC_REFCOUNT(s), 2u);
        EXPECT_EQ(GC_REFCOUNT(t), 2u);
    }
    EXPECT_EQ(GC_REFCOUNT(s), 2u);
    EXPECT_EQ(GC_REFCOUNT(t), 2u);
    engine::ModuleStartup shutdown;
    GC_SET_REFCOUNT(s, 1);
    zend_string_release(s);
    GC_SET_REFCOUNT(t, 1);  // the test's two module references, as one for the engine's destroy
    zend_hash_destroy(t);
    pefree(t, 1);
}

}  // namespace
