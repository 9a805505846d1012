// VarDumpDiffTest.cpp - the library's dump of PHP-built values against the engine's own var_dump.
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <php.h>
#include <php_output.h>
#include <zhandles/zhandles.h>

#include "Engine.h"

namespace {

// Rewrites var_dump output into the text the library writes for the same
// value, changing only what the two are documented to do differently (see
// ZVal::dump): "float(...)" in the shortest exact form becomes "double(...)"
// in the "{:g}" form; a value marked "&" (a shared reference), and the
// "*RECURSION*" that a cycle through references produces, become
// "REFERENCE"; objects and resources become one word; negative integer keys
// become unsigned; string values and keys are cut at their first NUL byte;
// and the final newline goes. Everything else is copied byte for byte, and
// text that is not var_dump output fails the test.
class VarDumpToDump {
public:
    explicit VarDumpToDump(std::string_view in) : in_(in) {}

    std::string run() {
        value(0);
        if (pos_ != in_.size()) {
            fail("trailing text");
        }
        if (out_.empty() || out_.back() != '\n') {
            fail("no final newline");
        }
        out_.pop_back();
        return out_;
    }

private:
    // One value whose first line starts at `pos_` (its indentation already
    // read), up to and including its last newline.
    void value(size_t indent) {
        if (take("&")) {
            skipped([&] { value(indent); });
            emit("REFERENCE\n");
        } else if (take("*RECURSION*\n")) {
            emit("REFERENCE\n");
        } else if (take("float(")) {
            std::string number = upTo(")\n");
            char* end = nullptr;
            double d = std::strtod(number.c_str(), &end);
            if (number.empty() || *end != '\0') {
                fail("bad float " + number);
            }
            emit(fmt::format("double({:g})\n", d));
        } else if (take("string(")) {
            std::string length = upTo(") \"");
            size_t n = std::stoul(length);
            if (in_.size() - pos_ < n) {
                fail("short string");
            }
            emit("string(" + length + ") \"");
            emit(cutAtNul(in_.substr(pos_, n)));
            pos_ += n;
            expect("\"\n");
            emit("\"\n");
        } else if (take("array(")) {
            emit("array(" + upTo(") {\n") + ") {\n");
            members(indent);
        } else if (take("object(") || take("enum(")) {
            std::string header = upTo("\n");
            skipped([&] {
                if (header.size() >= 2 && header.compare(header.size() - 2, 2, " {") == 0) {
                    members(indent);
                }
            });
            emit("OBJECT\n");
        } else if (take("resource(")) {
            upTo("\n");
            emit("RESOURCE\n");
        } else {
            std::string line = upTo("\n");
            if (line != "NULL" && line != "bool(true)" && line != "bool(false)" &&
                !(line.compare(0, 4, "int(") == 0 && line.back() == ')')) {
                fail("unknown value " + line);
            }
            emit(line + "\n");
        }
    }

    // Key lines and values up to the closing brace at `indent`.
    void members(size_t indent) {
        std::string const inner(indent + 2, ' ');
        std::string const closing = std::string(indent, ' ') + "}\n";
        while (!take(closing)) {
            expect(inner);
            emit(inner);
            expect("[");
            if (muted_ != 0) {
                upTo("]=>\n");  // object members may carry a visibility after the name
            } else if (take("\"")) {
                emit("[\"" + cutAtNul(upTo("\"]=>\n")) + "\"");
            } else {
                emit("[" + std::to_string(static_cast<unsigned long long>(std::stoll(upTo("]=>\n")))));
            }
            emit("]=>\n");
            expect(inner);
            emit(inner);
            value(indent + 2);
        }
        emit(closing);
    }

    static std::string cutAtNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

    template <class Body>
    void skipped(Body body) {
        ++muted_;
        body();
        --muted_;
    }
    void emit(std::string_view s) {
        if (muted_ == 0) {
            out_ += s;
        }
    }
    bool take(std::string_view s) {
        if (in_.substr(pos_, s.size()) != s) {
            return false;
        }
        pos_ += s.size();
        return true;
    }
    void expect(std::string_view s) {
        if (!take(s)) {
            fail("expected \"" + std::string(s) + "\"");
        }
    }
    // The text up to `end`, which is read too but not returned.
    std::string upTo(std::string_view end) {
        size_t found = in_.find(end, pos_);
        if (found == std::string_view::npos) {
            fail("missing \"" + std::string(end) + "\"");
        }
        std::string text(in_.substr(pos_, found - pos_));
        pos_ = found + end.size();
        return text;
    }
    [[noreturn]] void fail(std::string const& why) {
        throw std::runtime_error("var_dump text at byte " + std::to_string(pos_) + ": " + why);
    }

    std::string_view in_;
    size_t pos_ = 0;
    std::string out_;
    int muted_ = 0;
};

// What var_dump writes for the global $v.
std::string varDumpOfV() {
    engine::Unobserved quiet;  // the output buffer grows inside the engine
    EXPECT_EQ(php_output_start_default(), SUCCESS);
    EXPECT_TRUE(engine::run("var_dump($v);"));
    zval out;
    EXPECT_EQ(php_output_get_contents(&out), SUCCESS);
    std::string text(Z_STRVAL(out), Z_STRLEN(out));
    zval_ptr_dtor(&out);
    php_output_discard();
    return text;
}

// The global $v as var_dump receives it: the value behind a reference.
zval* globalV() {
    zval* v = zend_hash_str_find(&EG(symbol_table), "v", 1);
    if (v == nullptr) {
        return nullptr;
    }
    ZVAL_DEINDIRECT(v);
    ZVAL_DEREF(v);
    return v;
}

struct Corpus {
    char const* name;
    char const* php;  // leaves the value in $v; may use $x, $y and $s as well
};

Corpus const corpus[] = {
    {"scalars", R"($v = [null, true, false, 0, -1, 42, PHP_INT_MAX, PHP_INT_MIN];)"},
    {"floats",
     R"($v = [1.5, 1.0, -0.0, 0.1 + 0.2, 1e20, 2.5e-5, 1/3, -1.25e-300, 123456789.0, 1e15, INF, -INF, NAN];)"},
    {"strings",
     R"($v = ["", "abc", "say \"hi\" 'there'", "caf\u{e9} \xff\xfe", "a\0b\0c", "tab\tand\nnewline\n  [0]=>\n",
             "}", str_repeat("xy", 300), 5 . "", "-0"];)"},
    {"keys",
     R"($v = ["a" => 1, "" => 2, "-5" => 3, -1 => 4, PHP_INT_MAX => 5, PHP_INT_MIN => 6, "k\"q" => 7,
             "n\0ul" => 8, "07" => 9, "\u{e9}t\u{e9}" => 10, 3 => 11, "9" => 12, "]=>" => 13];)"},
    {"packed with holes", R"($v = [10, 20, 30, 40, 50, 60]; unset($v[1], $v[3], $v[5]); $v[] = 70;)"},
    {"hash with holes", R"($v = ["a" => 1, "b" => 2, "c" => 3, 9 => 4]; unset($v["b"], $v[9]); $v["d"] = 5;)"},
    {"emptied", R"($v = [1, 2]; unset($v[0], $v[1]);)"},
    {"nested",
     R"($v = ["list" => [1, [2, [3, [], [[]]]]], "map" => ["x" => ["y" => "z", 0 => 1.5]], "empty" => [],
             "mixed" => [5 => "a", "b" => [true, null], -7 => [-8 => -9]]];)"},
    {"built at run time",
     R"($v = []; for ($n = 0; $n < 20; $n++) { $v["k$n"] = $n % 3 ? range(0, $n % 4) : str_repeat("#", $n); })"},
    {"same table twice", R"($s = [1, "two", [3]]; $v = ["a" => $s, "b" => $s, "c" => [$s, $s]];)"},
    {"shared references", R"($x = 5; $y = [1, [2]]; $v = ["r" => &$x, "plain" => 1, "ra" => &$y, "again" => &$x];)"},
    {"self through a reference", R"($v = ["name" => "self"]; $v["me"] = &$v; $v[] = 1;)"},
    {"cycle two levels down", R"($v = ["down" => ["deeper" => [1]]]; $v["down"]["deeper"][] = &$v;)"},
    {"objects and resources",
     R"($v = ["o" => new stdClass, "p" => (object)["a" => 1, "b" => [1, 2], "c" => "}"],
             "f" => fn($q) => $q, "res" => fopen("php://memory", "r"), "after" => 1];)"},
};

void PrintTo(Corpus const& c, std::ostream* os) { *os << c.name; }

class VarDumpDiff : public testing::TestWithParam<Corpus> {
protected:
    void TearDown() override { EXPECT_TRUE(engine::run("unset($v, $x, $y, $s); gc_collect_cycles();")); }
};

TEST_P(VarDumpDiff, AgreesWithVarDumpButForTheDocumentedDifferences) {
    ASSERT_TRUE(engine::run(GetParam().php)) << GetParam().php;
    zval* v = globalV();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(Z_TYPE_P(v) == IS_ARRAY);
    zend_array* table = Z_ARR_P(v);
    uint32_t count = GC_REFCOUNT(table);
    uint32_t flags = GC_FLAGS(table);

    std::string engineText = varDumpOfV();
    std::string expected;
    try {
        expected = VarDumpToDump(engineText).run();
    } catch (std::exception const& e) {
        FAIL() << e.what() << "\n" << engineText;
    }
    std::ostringstream os;
    ZVal(*v).dump(os, 0);
    EXPECT_EQ(os.str(), expected) << "var_dump wrote:\n" << engineText;
    EXPECT_EQ(GC_REFCOUNT(table), count);
    EXPECT_EQ(GC_FLAGS(table), flags);
}

INSTANTIATE_TEST_SUITE_P(Engine, VarDumpDiff, testing::ValuesIn(corpus), [](auto const& info) {
    std::string name;
    for (char const* p = info.param.name; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

}  // namespace
