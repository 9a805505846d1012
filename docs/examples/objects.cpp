// objects.cpp - the examples of docs/objects.md: objects, calls, iterables and PHP's exceptions through C++.
#include <string>

#include <gtest/gtest.h>
#include <php.h>
#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

#include "Engine.h"
#include "NativeFrame.h"

namespace {

void declareClasses() {
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('DocsCounter', false)) {
            class DocsCounter {
                public int $count = 0;
                private string $owner = 'docs';
                public function __construct(int $start = 0) { $this->count = $start; }
                public function add(int $by): int { return $this->count += $by; }
            }
            function docs_numbers() { yield 'one' => 1; yield 'two' => 2; yield 'three' => 3; }
        })"));
}

// The value of a PHP expression (outside observation: the compiled code lives until the request ends).
ZVal eval(char const* expression) {
    engine::Unobserved quiet;
    zval result;
    EXPECT_EQ(zend_eval_string(expression, &result, "docs"), SUCCESS);
    return ZVal::take(result);
}

// [properties]
// $counter->count += $by through the object's handlers, as PHP code does it:
// the typed property coerces "5" to 5 and refuses "five" with a TypeError.
long long addTo(BorrowedObject counter, ZVal const& by) {
    ZVal now = counter.readProperty("count");
    counter.writeProperty("count", ZVal(now.asLong() + by.asLong()));
    return counter.readProperty("count").asLong();
}
// [properties]

// [scope]
// A private property: out of reach with no scope, readable from its class's.
std::string ownerOf(BorrowedObject counter) {
    return std::string(counter.readProperty("owner", counter.classEntry()).asString().view());
}
// [scope]

// [new]
// new DocsCounter(10), then $counter->add(5).
long long made() {
    ZendObject counter = ZendObject::make("DocsCounter", 10);  // the autoloader runs as for `new`
    return counter.call("add", 5).asLong();                     // 15
}
// [new]

// [callable]
// array_map($callback, $values) with one array: the callable resolved once,
// each result stored under the value's own key.
ZendArray mapped(BorrowedValue callback, BorrowedArray values) {
    zhandles::Callable call = zhandles::Callable::from(callback);
    if (!call) {
        throw std::invalid_argument("not callable");
    }
    ZendArray result(values.size());
    values.forEach([&](BorrowedArray::Entry entry) {
        ZVal mapped = call(entry.value());                        // a PhpException if the callback throws
        (void)result.addNew(entry.tableKey(), std::move(mapped));  // each key of `values` is new here
    });
    return result;
}
// [callable]

// [iterate]
// The sum of an iterable's values: an array, a generator, an ArrayObject...
long long sum(BorrowedValue iterable) {
    long long total = 0;
    zhandles::iterate(iterable, [&](BorrowedValue /*key*/, BorrowedValue value) { total += value.asLong(); });
    return total;
}
// [iterate]

// [drain]
// iterator_to_array($iterable, true): each value kept under its key as PHP stores it.
ZendArray drained(BorrowedValue iterable) {
    ZendArray result(0);
    zhandles::iterate(iterable, [&](zhandles::IterationKey key, ZVal&& value) {
        (void)result.insert(key.tableKey(), std::move(value));  // "5" is 5, null is "", as PHP's
    });
    return result;
}
// [drain]

// [boundary]
// PHP_FUNCTION(total) { ... }: a generator that throws reaches the script as
// the exception it threw, not as a RuntimeException around it.
void total(zval* iterable, zval* return_value) {
    zhandles::guarded(return_value, [&] { return ZVal(sum(BorrowedValue(iterable))); });
}
// [boundary]

class Docs : public testing::Test {
protected:
    static void SetUpTestSuite() { declareClasses(); }
    engine::NativeFrame call;
};

}  // namespace

TEST_F(Docs, ObjectsGuide) {
    ZVal counter = eval("new DocsCounter");
    EXPECT_EQ(addTo(counter.borrow().asObject(), ZVal(3)), 3);
    EXPECT_EQ(ownerOf(counter.borrow().asObject()), "docs");
    EXPECT_THROW((void)counter.asObject().readProperty("owner"), zhandles::PhpException);
    EXPECT_EQ(made(), 15);

    ZVal doubler = eval("fn ($v) => $v * 2");
    ZVal values = eval("[1, 2, 3]");
    ZVal result(mapped(doubler.borrow(), values.borrow().asArray()));
    ZVal expected = eval("[2, 4, 6]");
    EXPECT_TRUE(zend_is_identical(result.get(), expected.get()));
    ZVal keyed = eval("['a' => 1, 5 => 2, 'b' => 3]");
    ZVal keyedResult(mapped(doubler.borrow(), keyed.borrow().asArray()));
    ZVal keyedExpected = eval("array_map(fn ($v) => $v * 2, ['a' => 1, 5 => 2, 'b' => 3])");
    EXPECT_TRUE(zend_is_identical(keyedResult.get(), keyedExpected.get()));

    ZVal pairs = eval("(function () { yield 'a' => 1; yield '5' => 2; yield 'a' => 3; yield 7 => 4; })()");
    ZVal drainedPairs(drained(pairs.borrow()));
    ZVal drainedExpected =
        eval("iterator_to_array((function () { yield 'a' => 1; yield '5' => 2; yield 'a' => 3; yield 7 => 4; })())");
    EXPECT_TRUE(zend_is_identical(drainedPairs.get(), drainedExpected.get()));

    ZVal generator = eval("docs_numbers()");
    EXPECT_EQ(sum(generator.borrow()), 6);

    ZVal failing = eval("(function () { yield 1; throw new LengthException('too long'); })()");
    zval out;
    ZVAL_NULL(&out);
    total(failing.get(), &out);
    ASSERT_NE(EG(exception), nullptr);
    EXPECT_STREQ(ZSTR_VAL(EG(exception)->ce->name), "LengthException");
    zend_clear_exception();
}
