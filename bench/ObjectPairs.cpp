// ObjectPairs.cpp - objects, calls and iterables: each library operation beside the raw engine code for the same job.
#include <string>

#include <benchmark/benchmark.h>
#include <php.h>
#include <zend_interfaces.h>

#include <zhandles/zhandles.h>

#include "Pairs.h"

namespace bench {
namespace {

using benchmark::DoNotOptimize;

// Batch size of the three jobs that work on a BenchPoint. Each job here builds its engine values
// in setUp(), has run() loop over them with the library or with the engine's own calls, and drops
// them in tearDown(). Only the generator is made and dropped around a run, in prepare() and
// finish(), because a walk uses it up.
constexpr size_t kObjectOps = 10000;

// Declares the classes once, and holds one object of BenchPoint.
class ObjectPair : public Pair {
public:
    using Pair::Pair;
    // Every subclass comes through here, so the script is evaluated once per job in the same
    // engine. Without the class_exists guard the second job would declare BenchPoint and
    // bench_numbers again, which PHP treats as a fatal error.
    void setUp() override {
        zend_eval_string(
            "if (!class_exists('BenchPoint', false)) {"
            "  class BenchPoint { public int $x = 1; public function add(int $by) { return $this->x + $by; } }"
            "  function bench_numbers($n) { for ($i = 0; $i < $n; $i++) { yield $i => $i; } }"
            "}",
            nullptr, "bench");
        object_ = ZendObject::make("BenchPoint");
        // A plain pointer to the object that object_ holds, so that both sides work on one object.
        // It takes no reference and is valid only until tearDown() releases object_.
        raw_ = object_.get();
        // Both names are request strings with one reference each, which tearDown() gives back.
        // Making them here keeps their allocation out of the loops.
        name_ = zend_string_init("x", 1, false);
        method_ = zend_string_init("add", 3, false);
    }
    void tearDown() override {
        zend_string_release(name_);
        zend_string_release(method_);
        object_.release();
    }

protected:
    ZendObject object_;
    zend_object* raw_ = nullptr;
    zend_string* name_ = nullptr;
    zend_string* method_ = nullptr;
};

class PropertyRead : public ObjectPair {
public:
    PropertyRead() : ObjectPair("object/read-property", kObjectOps) {}
    void run(Side side) override {
        if (side == Side::Lib) {
            BorrowedString name(name_);
            for (size_t i = 0; i < ops(); ++i) {
                ZVal v = object_.readProperty(name);
                DoNotOptimize(v.get());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                zval rv;
                // The engine returns either a pointer to the object's own property slot or &rv,
                // when it had to build a temporary value. Only the temporary belongs to the
                // caller, hence the pointer test before the destructor call.
                zval* v = zend_read_property_ex(nullptr, raw_, name_, false, &rv);
                DoNotOptimize(v);
                if (v == &rv) {
                    zval_ptr_dtor(&rv);
                }
            }
        }
    }
};

class PropertyWrite : public ObjectPair {
public:
    PropertyWrite() : ObjectPair("object/write-property", kObjectOps) {}
    void run(Side side) override {
        if (side == Side::Lib) {
            BorrowedString name(name_);
            for (size_t i = 0; i < ops(); ++i) {
                // The property is declared int, so each write also passes the engine's type check.
                // Values run from 0 to ops() - 1, and the next batch starts again from 0.
                object_.writeProperty(name, ZVal(static_cast<zend_long>(i)));
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                zval v;
                ZVAL_LONG(&v, static_cast<zend_long>(i));
                zend_update_property_ex(nullptr, raw_, name_, &v);
                if (EG(exception) != nullptr) {
                    return;
                }
            }
        }
    }
};

class MethodCall : public ObjectPair {
public:
    MethodCall() : ObjectPair("object/call-method", kObjectOps) {}
    void run(Side side) override {
        if (side == Side::Lib) {
            BorrowedString method(method_);
            for (size_t i = 0; i < ops(); ++i) {
                ZVal r = object_.call(method, 2);
                DoNotOptimize(r.get());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                zval arg;
                ZVAL_LONG(&arg, 2);
                zval r;
                // The macro takes the name's length with sizeof, so the name has to be a literal
                // and not a char pointer. The null third argument means no cached function: the
                // method is looked up again on every call. With $x at 1 and the argument 2, each
                // call returns 3.
                zend_call_method_with_1_params(raw_, raw_->ce, nullptr, "add", &r, &arg);
                DoNotOptimize(&r);
                zval_ptr_dtor(&r);
            }
        }
    }
};

class CachedCallable : public ObjectPair {
public:
    CachedCallable() : ObjectPair("call/cached-callable", 100000) {}  // one batch: 100,000 calls
    // Resolves the closure once for each side, so the loops measure calls without the lookup.
    // Given a result zval, zend_eval_string evaluates the text as an expression and stores its
    // value in closure_.
    void setUp() override {
        ObjectPair::setUp();
        zend_eval_string("fn ($a) => $a + 1", &closure_, "bench");
        lib_ = zhandles::Callable::from(BorrowedValue(&closure_));
        zend_is_callable_ex(&closure_, nullptr, 0, nullptr, &fcc_, nullptr);
    }
    // fcc_ keeps bare pointers into the closure and no reference of its own, so closure_ has to
    // outlive every run() and is destroyed only here, after the library's callable has been
    // dropped.
    void tearDown() override {
        lib_ = zhandles::Callable();
        zval_ptr_dtor(&closure_);
        ObjectPair::tearDown();
    }
    void run(Side side) override {
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZVal r = lib_(static_cast<zend_long>(i));
                DoNotOptimize(r.get());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                zval arg;
                ZVAL_LONG(&arg, static_cast<zend_long>(i));
                zval r;
                zend_fcall_info fci;
                // fci starts uninitialised, so the fields the engine reads are set by hand,
                // named_params included. The closure is copied in without a reference, which is
                // why function_name is not destroyed after the call.
                fci.size = sizeof(fci);
                ZVAL_COPY_VALUE(&fci.function_name, &closure_);
                fci.retval = &r;
                fci.params = &arg;
                fci.object = nullptr;
                fci.param_count = 1;
                fci.named_params = nullptr;
                zend_call_function(&fci, &fcc_);
                DoNotOptimize(&r);
                zval_ptr_dtor(&r);
            }
        }
    }

private:
    zval closure_;
    zend_fcall_info_cache fcc_;
    zhandles::Callable lib_;
};

// One walk of a generator of 1000 values per operation batch; an operation is one element.
class GeneratorWalk : public ObjectPair {
public:
    GeneratorWalk() : ObjectPair("iterate/generator/1000", 1000) {}
    // A generator cannot be rewound once it has moved past its first yield, so every run needs a
    // new one. This call only creates it; the body starts when the walk asks for the first value.
    void prepare(Side) override { zend_eval_string("bench_numbers(1000)", &generator_, "bench"); }
    void finish(Side) override { zval_ptr_dtor(&generator_); }
    void run(Side side) override {
        // Both sides add up 0 to 999, which gives 499500. Passing the sum to DoNotOptimize at the
        // end keeps the walk from being removed.
        zend_long sum = 0;
        if (side == Side::Lib) {
            zhandles::iterate(BorrowedValue(&generator_),
                              [&](BorrowedValue, BorrowedValue value) { sum += Z_LVAL_P(value.get()); });
        } else {
            zend_class_entry* ce = Z_OBJCE(generator_);
            zend_object_iterator* it = ce->get_iterator(ce, &generator_, 0);
            it->index = 0;
            // rewind is an optional entry in the iterator's function table, so it is tested before
            // the call.
            if (it->funcs->rewind) {
                it->funcs->rewind(it);
            }
            // The generator's body runs inside these calls and may throw, so the loop also ends on
            // a pending exception.
            for (; it->funcs->valid(it) == SUCCESS && EG(exception) == nullptr; it->funcs->move_forward(it)) {
                zval* value = it->funcs->get_current_data(it);
                zval key;
                it->funcs->get_current_key(it, &key);
                zval copy;
                // The current value belongs to the iterator and may go away when it moves forward,
                // so the body works on a counted copy with references resolved. The key is written
                // into a zval of the caller's, and both are destroyed in each round.
                ZVAL_COPY_DEREF(&copy, value);
                sum += Z_LVAL(copy);
                zval_ptr_dtor(&copy);
                zval_ptr_dtor(&key);
            }
            // Drops the iterator and its hold on the generator. The generator itself lives on in
            // generator_ until finish().
            zend_iterator_dtor(it);
        }
        DoNotOptimize(sum);
    }

private:
    // Has a value only between prepare() and finish().
    zval generator_;
};

}  // namespace

void addObjectPairs(std::vector<std::unique_ptr<Pair>>& pairs) {
    pairs.push_back(std::make_unique<PropertyRead>());
    pairs.push_back(std::make_unique<PropertyWrite>());
    pairs.push_back(std::make_unique<MethodCall>());
    pairs.push_back(std::make_unique<CachedCallable>());
    pairs.push_back(std::make_unique<GeneratorWalk>());
}

}  // namespace bench
