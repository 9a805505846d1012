// dump.cpp - the examples of docs/dump.md: the dump's layout, and where it differs from var_dump.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <php.h>
#include <php_output.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

// What var_dump writes for the global variable `name`.
std::string varDump(char const* name) {
    engine::Unobserved quiet;  // the output buffer grows inside the engine
    EXPECT_EQ(php_output_start_default(), SUCCESS);
    EXPECT_TRUE(engine::run(("var_dump($" + std::string(name) + ");").c_str()));
    zval out;
    EXPECT_EQ(php_output_get_contents(&out), SUCCESS);
    std::string text(Z_STRVAL(out), Z_STRLEN(out));
    zval_ptr_dtor(&out);
    php_output_discard();
    return text;
}

// The global variable `name`, behind the indirect slot the symbol table holds it in.
ZVal global(char const* name) {
    zval* slot = zend_hash_str_find_ind(&EG(symbol_table), name, std::char_traits<char>::length(name));
    return slot ? ZVal(*slot) : ZVal();
}

// [layout-text]
std::string const layoutText = R"(  array(2) {
    ["name"]=>
    string(3) "abc"
    ["list"]=>
    array(2) {
      [0]=>
      int(7)
      [1]=>
      NULL
    }
  })";
// [layout-text]

TEST(Dump, Layout) {
    // [layout]
    ZendArray list(2);
    bool built = list.add(ZVal(7)) && list.add(ZVal::makeNull());
    ZendArray table(4);
    built = built && table.add("name", ZVal(ZendString("abc"))) && table.add("list", ZVal(list));
    std::ostringstream out;
    table.dump(out, 1);  // level 1: every line two spaces further in
    // [layout]
    EXPECT_TRUE(built);
    EXPECT_EQ(out.str(), layoutText);
}

TEST(Dump, MarksAsFound) {
    // [marks]
    ZendArray inner(1);
    ZendArray outer(2);
    bool built = inner.add(ZVal(1)) && outer.add("inner", ZVal(inner));
    // As var_dump marks the tables it is inside before it calls __debugInfo:
    GC_PROTECT_RECURSION(outer.get());
    GC_PROTECT_RECURSION(inner.get());
    std::ostringstream out;
    outer.dump(out, 0);  // `outer` in full, the marked `inner` as *RECURSION*
    bool kept = GC_IS_RECURSIVE(outer.get()) && GC_IS_RECURSIVE(inner.get());  // both still marked
    // [marks]
    EXPECT_TRUE(built);
    EXPECT_EQ(out.str(), "array(1) {\n  [\"inner\"]=>\n  *RECURSION*\n}");
    EXPECT_TRUE(kept);
    GC_UNPROTECT_RECURSION(inner.get());
    GC_UNPROTECT_RECURSION(outer.get());
    // Unmarked, the same tables are written in full, and left unmarked.
    std::ostringstream plain;
    outer.dump(plain, 0);
    EXPECT_EQ(plain.str(), "array(1) {\n  [\"inner\"]=>\n  array(1) {\n    [0]=>\n    int(1)\n  }\n}");
    EXPECT_FALSE(GC_IS_RECURSIVE(outer.get()));
    EXPECT_FALSE(GC_IS_RECURSIVE(inner.get()));
    EXPECT_EQ(inner.refCount(), 2u);
}

// [differences]
std::string const libraryDump = R"(array(5) {
  [0]=>
  double(0.1)
  [18446744073709551615]=>
  string(3) "a"
  ["ref"]=>
  REFERENCE
  ["object"]=>
  OBJECT
  ["big"]=>
  double(1e+100)
})";
std::string const phpVarDump = R"(array(5) {
  [0]=>
  float(0.1)
  [-1]=>
  string(3) "a\0b"
  ["ref"]=>
  &string(1) "x"
  ["object"]=>
  object(stdClass)#)";
// [differences]

TEST(Dump, DifferencesFromVarDump) {
    ASSERT_TRUE(engine::run(R"($docShared = 'x';
        $docDump = [0.1, -1 => "a\0b", 'ref' => &$docShared, 'object' => new stdClass, 'big' => 1e100];)"));
    std::ostringstream out;
    global("docDump").dump(out, 0);
    EXPECT_EQ(out.str(), libraryDump);
    std::string engineText = varDump("docDump");
    // The text above writes var_dump's NUL byte as \0.
    for (size_t at = engineText.find('\0'); at != std::string::npos; at = engineText.find('\0', at)) {
        engineText.replace(at, 1, "\\0");
    }
    EXPECT_EQ(engineText.substr(0, phpVarDump.size()), phpVarDump);
    EXPECT_NE(engineText.find("float(1.0E+100)\n}\n"), std::string::npos) << engineText;
}

// [lone-reference]
// $docLone = ['ref' => &$docTarget]; unset($docTarget);  -- the array alone holds the reference
std::string const loneLibraryDump = R"(array(1) {
  ["ref"]=>
  REFERENCE
})";
std::string const loneVarDump = R"(array(1) {
  ["ref"]=>
  string(1) "x"
}
)";
// [lone-reference]

TEST(Dump, AReferenceHeldOnlyByItsArray) {
    ASSERT_TRUE(engine::run("$docTarget = 'x'; $docLone = ['ref' => &$docTarget]; unset($docTarget);"));
    zval* element = zend_hash_str_find(Z_ARRVAL_P(global("docLone").get()), "ref", 3);
    ASSERT_TRUE(element != nullptr && Z_ISREF_P(element));
    EXPECT_EQ(GC_REFCOUNT(Z_REF_P(element)), 1u);
    std::ostringstream out;
    global("docLone").dump(out, 0);
    EXPECT_EQ(out.str(), loneLibraryDump);
    EXPECT_EQ(varDump("docLone"), loneVarDump);
    ASSERT_TRUE(engine::run("unset($docLone);"));
}

TEST(Dump, NegativeNan) {
    // [nan]
    std::ostringstream out;
    ZVal(std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0)).dump(out, 0);
    // out.str() is "double(-nan)", as C's %g writes it; var_dump writes float(NAN) for every NaN.
    // [nan]
    EXPECT_EQ(out.str(), "double(-nan)");
    std::ostringstream positive;
    ZVal(std::numeric_limits<double>::quiet_NaN()).dump(positive, 0);
    EXPECT_EQ(positive.str(), "double(nan)");
}

}  // namespace
