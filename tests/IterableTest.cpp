// IterableTest.cpp - zhandles::iterate over arrays and Traversable objects against iterator_to_array and foreach.
#include <gtest/gtest.h>

#include <string>

#include "PhpCode.h"
#include "NativeFrame.h"

namespace {

void declareCode() {
    ASSERT_TRUE(engine::run(R"(
        if (!function_exists('zh_iter_counting')) {
            $GLOBALS['zhIterLog'] = [];
            function zh_iter_counting() { try { yield 'a' => 1; yield 'b' => 2; yield 'c' => 3; } finally { $GLOBALS['zhIterLog'][] = 'finally'; } }
            function zh_iter_throwing() { yield 1; yield 2; throw new UnexpectedValueException('midway', 5); }
            function zh_iter_keys() { yield [1] => 'array key'; yield 1.5 => 'double key'; yield 'k' => 'v'; }
            class ZhIterAggregate implements IteratorAggregate {
                public function getIterator(): Iterator { return new ArrayIterator(['x' => 10, 'y' => 20]); }
            }
            class ZhIterFailingAggregate implements IteratorAggregate {
                public function getIterator(): Iterator { throw new LengthException('no iterator'); }
            }
            class ZhIterLogged implements Iterator {
                private $i = 0;
                public function current(): mixed { $GLOBALS['zhIterLog'][] = 'current'; return $this->i * 10; }
                public function key(): mixed { $GLOBALS['zhIterLog'][] = 'key'; return "k{$this->i}"; }
                public function next(): void { $GLOBALS['zhIterLog'][] = 'next'; $this->i++; }
                public function rewind(): void { $GLOBALS['zhIterLog'][] = 'rewind'; $this->i = 0; }
                public function valid(): bool { $GLOBALS['zhIterLog'][] = 'valid'; return $this->i < 2; }
            }
        })"));
}

class Iterables : public testing::Test {
protected:
    static void SetUpTestSuite() { declareCode(); }
    void SetUp() override { ASSERT_TRUE(engine::run("$GLOBALS['zhIterLog'] = [];")); }
    // The log's entries were made while the test was observed: they go while it still is.
    void TearDown() override { zend_hash_str_del(&EG(symbol_table), "zhIterLog", 9); }
    engine::NativeFrame call;
};

// [key, value] pairs in order, as a PHP list.
ZendArray pairs(ZVal const& iterable) {
    ZendArray out(8);
    zhandles::iterate(iterable, [&](BorrowedValue key, BorrowedValue value) {
        ZendArray pair(2);
        EXPECT_TRUE(pair.add(key) && pair.add(value));
        EXPECT_TRUE(out.add(ZVal(std::move(pair))));
    });
    return out;
}

ZVal phpPairs(char const* expression) {
    return engine::eval(std::string("(function () { $out = []; foreach (") + expression +
                        " as $k => $v) { $out[] = [$k, $v]; } return $out; })()");
}

std::string logged() { return engine::textOf(engine::eval("implode(',', $GLOBALS['zhIterLog'])")); }

}  // namespace

TEST_F(Iterables, EveryKindWalksAsForeach) {
    for (char const* expression :
         {"[1, 2, 'k' => 3]", "[]", "zh_iter_counting()", "zh_iter_keys()", "new ArrayObject(['p' => 1, 2])",
          "new ArrayIterator([5 => 'five'])", "new ZhIterAggregate", "new ZhIterLogged",
          "(function () { $a = [1, 2]; $r = &$a; return $r; })()", "new SplFixedArray(2)"}) {
        SCOPED_TRACE(expression);
        ZVal iterable = engine::eval(expression);
        ASSERT_FALSE(iterable.isUndef());
        ZVal got(pairs(iterable));
        std::string ourLog = logged();
        zend_hash_str_del(&EG(symbol_table), "zhIterLog", 9);
        ASSERT_TRUE(engine::run("$GLOBALS['zhIterLog'] = [];"));
        ZVal want = phpPairs(expression);
        EXPECT_TRUE(zend_is_identical(got.get(), want.get()));
        EXPECT_EQ(ourLog, logged());  // the iterator's methods called in foreach's order
        ASSERT_TRUE(engine::run("$GLOBALS['zhIterLog'] = [];"));
    }
    // iterator_to_array, the engine's own walk, gives the same values.
    ZVal generator = engine::eval("zh_iter_counting()");
    ZendArray collected(4);
    zhandles::iterate(generator, [&](BorrowedValue key, BorrowedValue value) {
        EXPECT_TRUE(collected.insert(ZendArray::PhpKey(key.asString().get()), value));
    });
    ZVal viaEngine = engine::eval("iterator_to_array(zh_iter_counting())");
    ZVal ours(std::move(collected));
    EXPECT_TRUE(zend_is_identical(ours.get(), viaEngine.get()));
}

// A visitor of the value alone walks as foreach without a key: the same
// values, and an iterator's key() is never called.
TEST_F(Iterables, AValueOnlyWalkAsksForNoKeys) {
    for (char const* expression :
         {"[1, 2, 'k' => 3]", "zh_iter_counting()", "new ZhIterLogged", "new ZhIterAggregate"}) {
        SCOPED_TRACE(expression);
        ZVal iterable = engine::eval(expression);
        ASSERT_FALSE(iterable.isUndef());
        ZendArray values(4);
        zhandles::iterate(iterable, [&](BorrowedValue value) { EXPECT_TRUE(values.add(value)); });
        ZVal got(std::move(values));
        std::string ourLog = logged();
        zend_hash_str_del(&EG(symbol_table), "zhIterLog", 9);
        ASSERT_TRUE(engine::run("$GLOBALS['zhIterLog'] = [];"));
        ZVal want = engine::eval(std::string("(function () { $out = []; foreach (") + expression +
                                 " as $v) { $out[] = $v; } return $out; })()");
        EXPECT_TRUE(zend_is_identical(got.get(), want.get()));
        EXPECT_EQ(ourLog, logged());
        EXPECT_EQ(ourLog.find("key"), std::string::npos);
        ASSERT_TRUE(engine::run("$GLOBALS['zhIterLog'] = [];"));
    }
    // A value-only visitor that returns false stops the walk.
    ZVal generator = engine::eval("zh_iter_counting()");
    int seen = 0;
    zhandles::iterate(generator, [&](BorrowedValue) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST_F(Iterables, ExceptionsLeaveAndTheIteratorGoes) {
    ZVal throwing = engine::eval("zh_iter_throwing()");
    int seen = 0;
    try {
        zhandles::iterate(throwing, [&](BorrowedValue, BorrowedValue) { ++seen; });
        ADD_FAILURE() << "no exception";
    } catch (zhandles::PhpException const& e) {
        EXPECT_EQ(engine::describe(e.object().get()).className, "UnexpectedValueException");
        EXPECT_EQ(std::string(e.what()), "midway");
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(EG(exception), nullptr);
    EXPECT_EQ(Z_REFCOUNT_P(throwing.get()), 1);  // the iterator gave its reference back

    ZVal failing = engine::eval("new ZhIterFailingAggregate");
    EXPECT_THROW(zhandles::iterate(failing, [](BorrowedValue, BorrowedValue) {}), zhandles::PhpException);
    EXPECT_EQ(Z_REFCOUNT_P(failing.get()), 1);

    // A C++ exception from the visitor: the iterator is destroyed all the same.
    ZVal generator = engine::eval("zh_iter_counting()");
    EXPECT_THROW(zhandles::iterate(generator, [](BorrowedValue, BorrowedValue) { throw std::logic_error("stop"); }),
                 std::logic_error);
    EXPECT_EQ(Z_REFCOUNT_P(generator.get()), 1);

    for (char const* notIterable : {"42", "'text'", "new stdClass", "null"}) {
        SCOPED_TRACE(notIterable);
        EXPECT_THROW(zhandles::iterate(engine::eval(notIterable), [](BorrowedValue, BorrowedValue) {}),
                     std::runtime_error);
    }
}

// A generator left unfinished: the walk stops, the generator lives on with
// its caller's reference, and its finally block runs when the last one goes.
TEST_F(Iterables, AnUnfinishedGenerator) {
    ZVal generator = engine::eval("zh_iter_counting()");
    int seen = 0;
    zhandles::iterate(generator, [&](BorrowedValue, BorrowedValue) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(Z_REFCOUNT_P(generator.get()), 1);
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(generator.borrow().asObject().call("current").asLong(), 2);  // where the walk left it
    generator.release();
    EXPECT_EQ(logged(), "finally");
}

// A visitor that runs PHP code editing the array being walked (through a
// reference, as a callback with `use (&$array)` does): the walk goes on over
// the elements the array had, as foreach by value does, and reads no freed slot.
TEST_F(Iterables, EditsOfTheWalkedArrayFromTheVisitor) {
    struct Case {
        char const* name;
        char const* edit;  // PHP code run for each element, $a the walked array, $k the key
    } const cases[] = {
        {"appends", "$a[] = $k; $a[] = 'more';"},
        {"unsets the next", "unset($a[$k + 1]);"},
        {"unsets all", "$a = [];"},
        {"grows into a hash", "for ($i = 0; $i < 64; $i++) { $a['x' . $i] = $i; }"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZVal edit = engine::eval(std::string("function (&$a, $k) { ") + c.edit + " }");
        zhandles::Callable callback = zhandles::Callable::from(edit.borrow());
        ZVal array = ZVal::newRef(ZVal(engine::eval("[10, 20, 30, 40]").asArray()));
        ZendArray visited(4);
        zhandles::iterate(array, [&](BorrowedValue key, BorrowedValue value) {
            EXPECT_TRUE(visited.add(value));
            (void)callback(array, key);
        });
        std::string const foreachCode =
            std::string("(function () { $edit = function (&$a, $k) { ") + c.edit +
            " }; $a = [10, 20, 30, 40]; $seen = []; foreach ($a as $k => $v) { $seen[] = $v; "
            "$edit($a, $k); } return [$seen, $a]; })()";
        ZVal want = engine::eval(foreachCode);
        ZendArray got(2);
        ASSERT_TRUE(got.add(ZVal(std::move(visited))) && got.add(array.deref()));
        ZVal gotValue(std::move(got));
        EXPECT_TRUE(zend_is_identical(gotValue.get(), want.get()));
    }
}
