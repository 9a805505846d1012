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
