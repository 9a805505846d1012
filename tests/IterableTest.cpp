// IterableTest.cpp - zhandles::iterate over arrays and Traversable objects against iterator_to_array and foreach.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
            function zh_iter_typed_keys() {
                yield 3 => 'int'; yield '5' => 'numeric string'; yield '05' => 'leading zero'; yield '-0' => 'minus zero';
                yield '-7' => 'negative'; yield 'k' => 'string'; yield '' => 'empty'; yield null => 'null';
                yield true => 'true'; yield false => 'false'; yield 2.0 => 'float'; yield -1.5 => 'fraction';
                yield 1e30 => 'huge'; yield PHP_INT_MAX => 'max'; yield '9223372036854775808' => 'past max';
                yield 3 => 'int again';
            }
            class ZhIterThrowing implements Iterator {
                private $i = 0;
                public function __construct(private string $at) {}
                private function step($name) {
                    $GLOBALS['zhIterLog'][] = $name;
                    if ($name === $this->at && $this->i === 1) { throw new DomainException("$name threw", 3); }
                }
                public function current(): mixed { $this->step('current'); return $this->i; }
                public function key(): mixed { $this->step('key'); return $this->i; }
                public function next(): void { $this->step('next'); $this->i++; }
                public function rewind(): void { $GLOBALS['zhIterLog'][] = 'rewind'; $this->i = 0; }
                public function valid(): bool { $this->step('valid'); return $this->i < 3; }
            }
            function zh_iter_object_key() { yield 1 => 'a'; yield new stdClass => 'object'; yield 2 => 'b'; }
            function zh_iter_array_key() { yield [] => 'array'; }
            function zh_iter_strings($n) { for ($i = 0; $i < $n; $i++) { yield "k$i" => str_repeat('v', $i + 1); } }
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

// Records the engine's diagnostics (type and message) instead of showing them, while it lives.
class Diagnostics {
public:
    Diagnostics() : saved_(zend_error_cb) {
        seen().clear();
        zend_error_cb = &record;
    }
    ~Diagnostics() { zend_error_cb = saved_; }
    Diagnostics(Diagnostics const&) = delete;
    Diagnostics& operator=(Diagnostics const&) = delete;
    /// The diagnostics recorded since the last take().
    std::vector<std::string> take() { return std::exchange(seen(), {}); }

private:
    static std::vector<std::string>& seen() {
        static std::vector<std::string> list;
        return list;
    }
    static void record(int type, zend_string*, uint32_t, zend_string* message) {
        seen().push_back(std::to_string(type) + ": " + std::string(ZSTR_VAL(message), ZSTR_LEN(message)));
    }
    decltype(zend_error_cb) saved_;
};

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

// key.tableKey() stores each key as iterator_to_array($it, true) does (the
// engine's array_set_zval_key: ints, numeric strings as ints, null as "",
// bools, floats, with the engine's diagnostics), and refuses an object or an
// array key with the engine's TypeError, as iterator_to_array does.
TEST_F(Iterables, KeysAsIteratorToArrayStoresThem) {
    Diagnostics diagnostics;  // the engine's own: for null (8.5), a fraction, a huge float
    for (char const* expression :
         {"zh_iter_typed_keys()", "zh_iter_counting()", "new ArrayIterator(['a' => 1, 7 => 2, '8' => 3])",
          "new ZhIterAggregate", "[3 => 'x', 'y' => 'z', '12' => 'twelve']", "new SplFixedArray(2)"}) {
        SCOPED_TRACE(expression);
        ZendArray drained(0);
        zhandles::iterate(engine::eval(expression), [&](zhandles::IterationKey key, BorrowedValue value) {
            EXPECT_TRUE(drained.insert(key.tableKey(), value));
        });
        ZVal got(std::move(drained));
        std::vector<std::string> ours = diagnostics.take();
        ZVal want = engine::eval(std::string("iterator_to_array(") + expression + ", true)");
        EXPECT_TRUE(zend_is_identical(got.get(), want.get()));
        EXPECT_EQ(ours, diagnostics.take());
    }
    for (char const* expression : {"zh_iter_object_key()", "zh_iter_array_key()"}) {
        SCOPED_TRACE(expression);
        ZendArray drained(0);
        std::string ours;
        try {
            zhandles::iterate(engine::eval(expression), [&](zhandles::IterationKey key, BorrowedValue value) {
                EXPECT_TRUE(drained.insert(key.tableKey(), value));
            });
            ADD_FAILURE() << "no exception";
        } catch (zhandles::PhpException const& e) {
            ours = engine::describe(e.object().get()).className + ": " + e.what();
        }
        EXPECT_EQ(EG(exception), nullptr);
        EXPECT_EQ(drained.size(), std::string(expression) == "zh_iter_object_key()" ? 1u : 0u);  // what came before
        ZVal theirs = engine::eval(std::string("(function () { try { iterator_to_array(") + expression +
                                   "); return ''; } catch (Throwable $e) { return get_class($e) . ': ' . "
                                   "$e->getMessage(); } })()");
        EXPECT_EQ(ours, engine::textOf(theirs));
    }
    // An array's own keys are taken as its table stores them: a string key
    // "7" that the plain text form stored stays a string key.
    ZendArray texts(2);
    ASSERT_TRUE(texts.add(std::string_view("7"), ZVal(1)) && texts.add(std::string_view("x"), ZVal(2)));
    ZendArray copied(2);
    zhandles::iterate(ZVal(texts), [&](zhandles::IterationKey key, BorrowedValue value) {
        EXPECT_TRUE(copied.insert(key.tableKey(), value));
    });
    EXPECT_TRUE(copied.borrow().contains(std::string_view("7")));
    EXPECT_FALSE(copied.borrow().contains(7));
}

// A visitor that takes the value as ZVal&& gets a reference of its own to
// keep, which it may move into a table: what it does not keep is released.
TEST_F(Iterables, AVisitorThatKeepsTheValue) {
    ZendArray kept(0);
    zhandles::iterate(engine::eval("zh_iter_strings(4)"), [&](zhandles::IterationKey key, ZVal&& value) {
        EXPECT_TRUE(kept.insert(key.tableKey(), std::move(value)));
    });
    ZVal got(std::move(kept));
    ZVal want = engine::eval("iterator_to_array(zh_iter_strings(4))");
    EXPECT_TRUE(zend_is_identical(got.get(), want.get()));
    got.borrow().asArray().forEach([](BorrowedArray::Entry entry) {
        EXPECT_EQ(Z_REFCOUNT_P(entry.value().get()), 1u);  // the generator is gone: the table holds it alone
    });
    // Over an array each value is shared; one the visitor drops goes back.
    ZVal array = engine::eval("[str_repeat('a', 2), str_repeat('b', 2)]");
    ZendArray firsts(1);
    zhandles::iterate(array, [&](zhandles::IterationKey key, ZVal&& value) {
        EXPECT_EQ(Z_REFCOUNT_P(value.get()), 2u);
        if (key.tableKey().index == 0) {
            EXPECT_TRUE(firsts.add(std::move(value)));
        }
    });
    EXPECT_EQ(Z_REFCOUNT_P(array.borrow().asArray().at(0).get()), 2u);
    EXPECT_EQ(Z_REFCOUNT_P(array.borrow().asArray().at(1).get()), 1u);
    // Thrown from a keeping visitor: the value and the iterator go all the same.
    ZVal generator = engine::eval("zh_iter_strings(3)");
    EXPECT_THROW(zhandles::iterate(generator, [](zhandles::IterationKey, ZVal&&) { throw std::logic_error("stop"); }),
                 std::logic_error);
    EXPECT_EQ(Z_REFCOUNT_P(generator.get()), 1);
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

// An Iterator method that throws on the second element: the walk calls the
// methods foreach calls, in its order, visits what foreach visits, and
// leaves with the exception foreach leaves with (one exception test covers
// next, valid, current and key: the engine calls no PHP method while an
// exception is pending).
void throwingMethodWalksAsForeach(char const* method) {
    SCOPED_TRACE(method);
    std::string const make = std::string("new ZhIterThrowing('") + method + "')";
    // foreach first: after a walk whose exception was taken in the test's
    // stand-in frame (an internal function's, with no script below it), the
    // engine's foreach keeps its own exception object until the request ends.
    // From a script, where the extension's frame has the script's below it,
    // each is freed at once (examples/extension/tests/24-iterator-throws.phpt).
    ZVal theirs = engine::eval("(function () { $seen = ''; try { foreach (" + make +
                               " as $k => $v) { $seen .= \"$k=$v;\"; } } catch (DomainException $e) {"
                               " return [$seen, $e->getMessage()]; } return [$seen, '']; })()");
    std::string const theirLog = logged();
    ASSERT_TRUE(engine::run("$GLOBALS['zhIterLog'] = [];"));
    std::string visited;
    std::string thrown;
    try {
        zhandles::iterate(engine::eval(make), [&](BorrowedValue key, BorrowedValue value) {
            visited += std::to_string(key.asLong()) + "=" + std::to_string(value.asLong()) + ";";
        });
    } catch (zhandles::PhpException const& e) {
        thrown = e.what();
    }
    EXPECT_EQ(EG(exception), nullptr);
    EXPECT_EQ(visited, engine::textOf(theirs.borrow().asArray().at(0).share()));
    EXPECT_EQ(thrown, engine::textOf(theirs.borrow().asArray().at(1).share()));
    EXPECT_EQ(logged(), theirLog);
    zend_hash_str_del(&EG(symbol_table), "zhIterLog", 9);  // the log goes while the test is observed
    ASSERT_TRUE(engine::run("$GLOBALS['zhIterLog'] = [];"));
}

TEST_F(Iterables, AnIteratorMethodThatThrowsMidway) {
    for (char const* method : {"next", "valid", "current", "key"}) {
        throwingMethodWalksAsForeach(method);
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
