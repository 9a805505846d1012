// ObjectTest.cpp - ZendObject and BorrowedObject against the engine's own functions for the same jobs.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "PhpCode.h"

#include <zend_interfaces.h>

#include <main/php_output.h>
extern "C" {  // the header declares php_var_export_ex without C linkage for C++
#include <ext/standard/php_var.h>
}

#include "NativeFrame.h"

namespace {

// The classes of these tests, declared once per process.
void declareClasses() {
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('ZhObjTyped', false)) {
            class ZhObjBase { private string $secret = 'base'; protected int $guarded = 7; }
            class ZhObjTyped extends ZhObjBase {
                public int $count = 0;
                public ?string $label = null;
                public readonly int $id;
                private string $secret = 'typed';
                public $untyped;
                public int $unset;
                public function __construct(int $id = 1) { $this->id = $id; }
            }
            class ZhObjMagic {
                public array $log = [];
                private array $data = ['known' => 'value'];
                public function __get($n) { $this->log[] = "get $n"; return $this->data[$n] ?? null; }
                public function __set($n, $v) { $this->log[] = "set $n"; $this->data[$n] = $v; }
                public function __isset($n) { $this->log[] = "isset $n"; return isset($this->data[$n]); }
                public function __unset($n) { $this->log[] = "unset $n"; unset($this->data[$n]); }
            }
            class ZhObjThrowingGet { public function __get($n) { throw new DomainException("no $n", 3); } }
            abstract class ZhObjAbstract {}
            class ZhObjPrivateCtor { private function __construct() {} }
            class ZhObjFailingCtor {
                public static int $destructed = 0;
                public function __construct() { throw new RangeException('refused', 9); }
                public function __destruct() { self::$destructed++; }
            }
            enum ZhObjSuit: string { case Hearts = 'H'; case Spades = 'S'; const Wild = self::Spades; }
            enum ZhObjLevel: int { case Low = 1; case High = 10; }
            enum ZhObjPlain { case One; }
            // Made once, so that no test sees the engine's lazily made class data as its own.
            foreach ([ZhObjSuit::cases(), ZhObjLevel::cases(), ZhObjPlain::cases(), ZhObjSuit::Wild,
                      ZhObjFailingCtor::$destructed, new ZhObjTyped, new ZhObjMagic] as $warm) {}
            spl_autoload_register(function ($c) {
                if ($c === 'ZhObjAutoloaded') { eval('class ZhObjAutoloaded { public function __construct(public $a = 0, public $b = 0) {} }'); }
            });
        })"));
#if PHP_VERSION_ID >= 80400
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('ZhObjHooked', false)) {
            class ZhObjHooked {
                public string $name = '' { set => strtoupper($value); }
                public int $length { get => strlen($this->name); }
                public private(set) int $version = 1;
            }
        })"));
#endif
}

zend_class_entry* classNamed(char const* name) {
    return zend_lookup_class_ex(engine::interned(name), nullptr, ZEND_FETCH_CLASS_NO_AUTOLOAD);
}

ZendObject made(char const* expression) {
    ZVal value = engine::eval(expression);
    EXPECT_TRUE(value.isObject()) << expression;
    return value.isObject() ? value.asObject() : ZendObject();
}

// What one property operation gave: a value (its var_export) or an exception.
struct Outcome {
    std::string value;
    engine::Raised raised;
    bool operator==(Outcome const& other) const { return value == other.value && raised == other.raised; }
};
std::ostream& operator<<(std::ostream& os, Outcome const& o) {
    return os << "value <" << o.value << "> raised <" << o.raised.className << ": " << o.raised.message << ">";
}

std::string exported(zval* z) {
    smart_str out = {};
    php_var_export_ex(z, 0, &out);
    smart_str_0(&out);
    std::string text = out.s ? std::string(ZSTR_VAL(out.s), ZSTR_LEN(out.s)) : "";
    smart_str_free(&out);
    return text;
}

// Runs `library`, catching a PhpException; the outcome.
Outcome viaLibrary(std::function<ZVal()> const& library) {
    Outcome o;
    try {
        ZVal v = library();
        o.value = exported(v.get());
    } catch (zhandles::PhpException const& e) {
        o.raised = engine::describe(e.object().get());
        EXPECT_EQ(o.raised.message, e.what());
    }
    EXPECT_EQ(EG(exception), nullptr);  // taken out of the engine
    return o;
}

// Runs the engine's own function, which leaves an exception pending.
Outcome viaEngine(std::function<ZVal()> const& engineCall) {
    Outcome o;
    ZVal v = engineCall();
    if (EG(exception) != nullptr) {
        o.raised = engine::takePending();
    } else {
        o.value = exported(v.get());
    }
    return o;
}

class Objects : public testing::Test {
protected:
    static void SetUpTestSuite() { declareClasses(); }
    engine::NativeFrame call;  // a native function's frame: exceptions stay pending
};

}  // namespace

TEST_F(Objects, HandleCountsAndIdentity) {
    ZendObject a = made("new ZhObjTyped(5)");
    zend_object* raw = a.get();
    EXPECT_EQ(a.refCount(), 1u);
    {
        ZendObject const b = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the point
        EXPECT_EQ(GC_REFCOUNT(raw), 2u);
        BorrowedObject view = b.borrow();  // counts nothing
        EXPECT_EQ(GC_REFCOUNT(raw), 2u);
        EXPECT_EQ(view.id(), raw->handle);
        ZVal value(view.share());  // a view to an owner, then into a value
        EXPECT_EQ(GC_REFCOUNT(raw), 3u);
        EXPECT_EQ(value.getTypeInfo(), static_cast<uint32_t>(IS_OBJECT_EX));
        EXPECT_EQ(value.asObject().get(), raw);
        EXPECT_EQ(value.borrow().asObject().get(), raw);
        EXPECT_THROW((void)ZVal(1).asObject(), std::runtime_error);
    }
    EXPECT_EQ(GC_REFCOUNT(raw), 1u);
    EXPECT_FALSE(a.isPersistent());
    EXPECT_TRUE(a.instanceOf(classNamed("ZhObjBase")));
    EXPECT_FALSE(a.instanceOf(zend_ce_traversable));
    EXPECT_EQ(a.className().view(), "ZhObjTyped");
    EXPECT_EQ(a.classEntry(), classNamed("ZhObjTyped"));

    std::ostringstream dump;
    a.dump(dump, 1);
    std::ostringstream viaValue;
    ZVal(a).dump(viaValue, 1);
    EXPECT_EQ(dump.str(), viaValue.str());  // the value's dump of an object: OBJECT
    EXPECT_EQ(dump.str(), "  OBJECT");

    zend_object* handedOver = a.detach();  // hands over, then adopted back by a ZVal
    EXPECT_EQ(GC_REFCOUNT(handedOver), 1u);
    ZVal adopted(handedOver);
    EXPECT_EQ(GC_REFCOUNT(handedOver), 1u);
}

// Each property operation beside the engine's zend_read_property_ex /
// zend_update_property_ex / has and unset handlers from the same scope, on
// two fresh objects made alike: the same value or the same exception.
TEST_F(Objects, PropertyOperationsBehaveAsTheEnginesOwn) {
    zend_class_entry* typed = classNamed("ZhObjTyped");
    zend_class_entry* base = classNamed("ZhObjBase");
    struct Case {
        char const* name;
        char const* make;
        char const* property;
        zend_class_entry* scope;
        char const* write;  // a PHP expression to write, or null for a read
    } const cases[] = {
        {"public typed read", "new ZhObjTyped(3)", "count", nullptr, nullptr},
        {"readonly read", "new ZhObjTyped(3)", "id", nullptr, nullptr},
        {"private from outside", "new ZhObjTyped", "secret", nullptr, nullptr},
        {"private from its class", "new ZhObjTyped", "secret", typed, nullptr},
        {"the parent's private from the parent", "new ZhObjTyped", "secret", base, nullptr},
        {"protected from outside", "new ZhObjTyped", "guarded", nullptr, nullptr},
        {"protected from a subclass", "new ZhObjTyped", "guarded", typed, nullptr},
        {"uninitialized typed", "new ZhObjTyped", "unset", nullptr, nullptr},
        {"__get", "new ZhObjMagic", "known", nullptr, nullptr},
        {"__get throws", "new ZhObjThrowingGet", "any", nullptr, nullptr},
        {"coerced", "new ZhObjTyped", "count", nullptr, "'12'"},
        {"TypeError", "new ZhObjTyped", "count", nullptr, "'twelve'"},
        {"nullable", "new ZhObjTyped", "label", nullptr, "null"},
        {"readonly write", "new ZhObjTyped", "id", nullptr, "2"},
        {"readonly initialized from its class", "(new ReflectionClass('ZhObjTyped'))->newInstanceWithoutConstructor()",
         "id", typed, "4"},
        {"private write from outside", "new ZhObjTyped", "secret", nullptr, "'x'"},
        {"private write from its class", "new ZhObjTyped", "secret", typed, "'x'"},
        {"__set", "new ZhObjMagic", "fresh", nullptr, "[1, 2]"},
        {"dynamic on a plain object", "new stdClass", "added", nullptr, "'dyn'"},
#if PHP_VERSION_ID >= 80400
        {"set hook", "new ZhObjHooked", "name", nullptr, "'quiet'"},
        {"virtual get hook", "new ZhObjHooked", "length", nullptr, nullptr},
        {"private(set) from outside", "new ZhObjHooked", "version", nullptr, "2"},
        {"private(set) from its class", "new ZhObjHooked", "version", classNamed("ZhObjHooked"), "2"},
#endif
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendObject ours = made(c.make);
        ZendObject theirs = made(c.make);
        ASSERT_TRUE(ours && theirs);
        ZendString name(c.property);
        Outcome got;
        Outcome want;
        if (c.write == nullptr) {
            got = viaLibrary([&] { return ours.readProperty(name, c.scope); });
            want = viaEngine([&] {
                zval rv;
                zval* read = zend_read_property_ex(c.scope, theirs.get(), name.get(), false, &rv);
                ZVal value = read == &rv ? ZVal::take(rv) : ZVal(*read);
                return value.deref();
            });
        } else {
            ZVal value = engine::eval(c.write);
            got = viaLibrary([&] {
                ours.writeProperty(name, value, c.scope);
                return ours.readProperty(name, c.scope);
            });
            want = viaEngine([&] {
                zend_update_property_ex(c.scope, theirs.get(), name.get(), value.get());
                if (EG(exception) != nullptr) {
                    return ZVal();
                }
                zval rv;
                zval* read = zend_read_property_ex(c.scope, theirs.get(), name.get(), false, &rv);
                ZVal after = read == &rv ? ZVal::take(rv) : ZVal(*read);
                return after.deref();
            });
        }
        EXPECT_EQ(got, want);
        // What magic methods logged is the same on both.
        if (ours.instanceOf(classNamed("ZhObjMagic"))) {
            EXPECT_EQ(exported(ours.readProperty("log").get()), exported(theirs.readProperty("log").get()));
        }
    }
}

TEST_F(Objects, IssetAndUnsetAsThePhpOperators) {
    struct Case {
        char const* name;
        char const* make;
        char const* property;
        zend_class_entry* scope;
    } const cases[] = {
        {"set public", "new ZhObjTyped", "count", nullptr},
        {"null public", "new ZhObjTyped", "label", nullptr},
        {"uninitialized", "new ZhObjTyped", "unset", nullptr},
        {"private outside", "new ZhObjTyped", "secret", nullptr},
        {"private inside", "new ZhObjTyped", "secret", classNamed("ZhObjTyped")},
        {"__isset known", "new ZhObjMagic", "known", nullptr},
        {"__isset unknown", "new ZhObjMagic", "other", nullptr},
        {"missing dynamic", "new stdClass", "none", nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendObject ours = made(c.make);
        ZendObject theirs = made(c.make);
        ZendString name(c.property);
        zend_class_entry* saved = const_cast<zend_class_entry*>(EG(fake_scope));
        EG(fake_scope) = c.scope;
        bool engineIsset = theirs.get()->handlers->has_property(theirs.get(), name.get(), ZEND_PROPERTY_ISSET, nullptr);
        EG(fake_scope) = saved;
        EXPECT_EQ(ours.hasProperty(name, c.scope), engineIsset);

        Outcome got = viaLibrary([&] {
            ours.unsetProperty(name, c.scope);
            return ZVal(ours.hasProperty(name, c.scope));
        });
        Outcome want = viaEngine([&] {
            EG(fake_scope) = c.scope;
            theirs.get()->handlers->unset_property(theirs.get(), name.get(), nullptr);
            EG(fake_scope) = saved;
            return EG(exception) ? ZVal() : ZVal(theirs.hasProperty(name, c.scope));
        });
        EXPECT_EQ(got, want);
    }
    // The magic methods ran as often on both sides.
    ZendObject magic = made("new ZhObjMagic");
    EXPECT_TRUE(magic.hasProperty("known"));
    magic.unsetProperty("known");
    EXPECT_FALSE(magic.hasProperty("known"));
    EXPECT_EQ(exported(magic.readProperty("log").get()),
              "array (\n 0 => 'isset known',\n 1 => 'unset known',\n 2 => 'isset known',\n)");
}

// Each question of hasProperty is the has_property handler's answer to it,
// from the same scope: isset, exists (null counts, __isset is not asked)
// and !empty; the magic methods run as often on both sides.
TEST_F(Objects, HasPropertyAsksTheHandlersQuestions) {
    using Has = ZendObject::Has;
    struct Case {
        char const* name;
        char const* make;
        char const* property;
        zend_class_entry* scope;
    } const cases[] = {
        {"set public", "new ZhObjTyped", "count", nullptr},
        {"null public", "new ZhObjTyped", "label", nullptr},
        {"null untyped", "new ZhObjTyped", "untyped", nullptr},
        {"uninitialized", "new ZhObjTyped", "unset", nullptr},
        {"private outside", "new ZhObjTyped", "secret", nullptr},
        {"private inside", "new ZhObjTyped", "secret", classNamed("ZhObjTyped")},
        {"__isset known", "new ZhObjMagic", "known", nullptr},
        {"__isset unknown", "new ZhObjMagic", "other", nullptr},
        {"missing dynamic", "new stdClass", "none", nullptr},
        {"dynamic null", "(function () { $o = new stdClass; $o->n = null; return $o; })()", "n", nullptr},
    };
    struct Check {
        Has has;
        int engine;
    } const checks[] = {
        {Has::Set, ZEND_PROPERTY_ISSET},
        {Has::Exists, ZEND_PROPERTY_EXISTS},
        {Has::NotEmpty, ZEND_PROPERTY_NOT_EMPTY},
    };
    int answers[2] = {0, 0};  // how many were true, false: the table asks both
    for (Case const& c : cases) {
        for (Check const& check : checks) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(check.engine));
            ZendObject ours = made(c.make);
            ZendObject theirs = made(c.make);
            ZendString name(c.property);
            zend_class_entry* saved = const_cast<zend_class_entry*>(EG(fake_scope));
            EG(fake_scope) = c.scope != nullptr ? c.scope : zhandles::detail::publicScope();
            bool engine = theirs.get()->handlers->has_property(theirs.get(), name.get(), check.engine, nullptr) != 0;
            EG(fake_scope) = saved;
            bool library = ours.hasProperty(name, c.scope, check.has);
            EXPECT_EQ(library, engine);
            ++answers[library ? 0 : 1];
            if (ours.instanceOf(classNamed("ZhObjMagic"))) {
                EXPECT_EQ(exported(ours.readProperty("log").get()), exported(theirs.readProperty("log").get()));
            }
        }
    }
    EXPECT_GT(answers[0], 0);
    EXPECT_GT(answers[1], 0);
    // The default question is isset.
    ZendObject typed = made("new ZhObjTyped");
    EXPECT_FALSE(typed.hasProperty("label"));
    EXPECT_TRUE(typed.hasProperty("label", nullptr, Has::Exists));
}

// The scope restored after every operation, also when it throws.
TEST_F(Objects, TheFakeScopeIsRestored) {
    ZendObject o = made("new ZhObjTyped");
    auto const* before = EG(fake_scope);
    EXPECT_THROW((void)o.readProperty("secret"), zhandles::PhpException);
    EXPECT_EQ(EG(fake_scope), before);
    EXPECT_EQ(engine::textOf(o.readProperty("secret", o.classEntry())), "typed");
    EXPECT_EQ(EG(fake_scope), before);
}

// Names as PHP shows them, against the engine's (array) cast and get_object_vars.
TEST_F(Objects, PropertyTablesForEachPurpose) {
    ZendObject o = made("(function () { $o = new ZhObjTyped(2); $o->untyped = [1]; return $o; })()");
    std::vector<std::string> shown;
    {
        PropertyTable table = o.properties(ZEND_PROP_PURPOSE_ARRAY_CAST);
        table.forEach([&](PropertyTable::Property const& p) {
            shown.push_back(std::string(p.declaringClass()) + "::" + std::string(p.name()));
        });
        EXPECT_EQ(table.size(), shown.size());
        EXPECT_TRUE(table.table().isNull() || GC_REFCOUNT(table.table().get()) >= 1);
    }
    // The engine's order: the parent's properties first; "unset" is uninitialized and not shown.
    std::vector<std::string> const expected = {"ZhObjBase::secret",  "*::guarded", "::count", "::label", "::id",
                                               "ZhObjTyped::secret", "::untyped"};
    EXPECT_EQ(shown, expected);

    // The public names and values are what get_object_vars() gives from outside.
    ZendArray publicOnes(8);
    o.properties(ZEND_PROP_PURPOSE_ARRAY_CAST).forEach([&](PropertyTable::Property const& p) {
        if (p.isPublic()) {
            ASSERT_TRUE(publicOnes.add(p.name(), ZVal(*p.value().get()).deref()));
        }
    });
    zhandles::Callable vars = engine::callableOf("(function ($o) { return get_object_vars($o); })");
    ZVal want = vars(o);
    ZVal got(std::move(publicOnes));
    EXPECT_EQ(exported(got.get()), exported(want.get()));

    // The (array) cast, against the engine's zend_std_get_properties_for path and the PHP cast.
    ZendArray cast = o.toArray();
    ZVal castValue(cast);
    ZVal phpCast = engine::callableOf("(fn ($o) => (array) $o)")(o);
    EXPECT_TRUE(zend_is_identical(castValue.get(), phpCast.get()));
    EXPECT_EQ(cast.size(), 7u);

    // Other purposes and classes: ArrayObject keeps its storage out of the
    // cast's table but shows it to var_dump; a Closure casts to [$closure].
    ZendObject arrayObject = made("new ArrayObject(['a' => 1, 'b' => 2])");
    size_t debugShown = 0;
    arrayObject.properties(ZEND_PROP_PURPOSE_DEBUG).forEach([&](PropertyTable::Property const& p) {
        ++debugShown;
        EXPECT_EQ(p.name(), "storage");
        EXPECT_EQ(p.declaringClass(), "ArrayObject");
    });
    EXPECT_EQ(debugShown, 1u);
    ZVal aoCast(arrayObject.toArray());
    ZVal aoPhp = engine::callableOf("(fn ($o) => (array) $o)")(arrayObject);
    EXPECT_TRUE(zend_is_identical(aoCast.get(), aoPhp.get()));

    ZendObject closure = made("fn () => 1");
    ZendArray closureCast = closure.toArray();
    ASSERT_EQ(closureCast.size(), 1u);
    EXPECT_EQ(closureCast.at(0).asObject().get(), closure.get());
}

TEST_F(Objects, NewObjectsAsNewMakesThem) {
    ZendObject byEntry = ZendObject::make(classNamed("ZhObjTyped"), 42);
    EXPECT_EQ(byEntry.refCount(), 1u);
    EXPECT_EQ(byEntry.readProperty("id").asLong(), 42);
    ZendObject byName = ZendObject::make("zhobjtyped");  // class names are case-insensitive
    EXPECT_EQ(byName.readProperty("id").asLong(), 1);
    // The autoloader runs, as for `new` (its class is compiled outside
    // observation: it lives until the request ends); arguments of each kind.
    ASSERT_FALSE(engine::eval("class_exists('ZhObjAutoloaded', false)").asBool());
    {
        engine::Unobserved compiled;
        (void)ZendObject::make("ZhObjAutoloaded");
    }
    ASSERT_TRUE(engine::eval("class_exists('ZhObjAutoloaded', false)").asBool());
    ZVal second("two");
    ZendObject loaded = ZendObject::make("ZhObjAutoloaded", ZVal(1.5), second.borrow());
    EXPECT_EQ(loaded.readProperty("a").asDouble(), 1.5);
    EXPECT_EQ(engine::textOf(loaded.readProperty("b")), "two");
    EXPECT_EQ(second.borrow().asString().refCount(), 2u);  // the property shares it

    struct Case {
        char const* name;
        char const* className;
        char const* expression;  // what PHP raises for the same `new`
    } const cases[] = {
        {"unknown class", "ZhObjNoSuchClass", "new ZhObjNoSuchClass"},
        {"abstract", "ZhObjAbstract", "new ZhObjAbstract"},
        {"interface", "Countable", "new Countable"},
        {"enum", "ZhObjPlain", "new ZhObjPlain"},
        {"private constructor", "ZhObjPrivateCtor", "new ZhObjPrivateCtor"},
        {"throwing constructor", "ZhObjFailingCtor", "new ZhObjFailingCtor"},
        {"TypeError in the constructor", "ZhObjTyped", "new ZhObjTyped('x')"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome got = viaLibrary([&] {
            if (std::string(c.name) == "TypeError in the constructor") {
                return ZVal(ZendObject::make(c.className, "x"));
            }
            return ZVal(ZendObject::make(c.className));
        });
        ZVal catcher = engine::eval(std::string("(function () { try { ") + c.expression +
                                    "; } catch (Throwable $e) { return $e; } })()");
        engine::Raised want = engine::describe(catcher.asObject().get());
        EXPECT_EQ(got.raised.className, want.className);
        EXPECT_EQ(got.raised.code, want.code);
        // PHP code's call adds where it was called from to a TypeError's message.
        EXPECT_EQ(want.message.rfind(got.raised.message, 0), 0u) << got.raised.message << " / " << want.message;
        EXPECT_FALSE(got.raised.message.empty());
    }
    // No destructor for an object whose constructor threw, as for `new`.
    EXPECT_EQ(engine::eval("ZhObjFailingCtor::$destructed").asLong(), 0);
}

TEST_F(Objects, EnumCases) {
    zend_class_entry* suit = classNamed("ZhObjSuit");
    zend_class_entry* level = classNamed("ZhObjLevel");
    ZendObject hearts = ZendObject::enumCase(suit, "Hearts");
    ZVal phpHearts = engine::eval("ZhObjSuit::Hearts");
    EXPECT_EQ(hearts.get(), phpHearts.asObject().get());  // the one case object
    ZendString spades("S");
    EXPECT_EQ(ZendObject::enumFrom(suit, spades.borrow()).get(), engine::eval("ZhObjSuit::Spades").asObject().get());
    EXPECT_EQ(ZendObject::enumFrom(level, 10).get(), engine::eval("ZhObjLevel::from(10)").asObject().get());
    EXPECT_EQ(engine::textOf(hearts.readProperty("value")), "H");
    // Refusals: what tryFrom answers null for, a constant that is no case, a class that is no enum.
    EXPECT_TRUE(ZendObject::enumFrom(level, 2).isNull());
    EXPECT_TRUE(ZendObject::enumFrom(suit, 1).isNull());
    EXPECT_TRUE(ZendObject::enumFrom(classNamed("ZhObjPlain"), 1).isNull());
    EXPECT_TRUE(ZendObject::enumCase(suit, "Wild").isNull());
    EXPECT_TRUE(ZendObject::enumCase(suit, "Clubs").isNull());
    EXPECT_TRUE(ZendObject::enumCase(classNamed("ZhObjTyped"), "Hearts").isNull());
    // Enum cases are readonly, as for PHP code.
    Outcome got = viaLibrary([&] {
        hearts.writeProperty("value", "X");
        return ZVal();
    });
    EXPECT_EQ(got.raised.className, "Error");
}

TEST_F(Objects, ObjectVarsAsGetObjectVars) {
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('ZhObjVars', false)) {
            #[AllowDynamicProperties]
            class ZhObjVars extends ZhObjTyped {
                public $shared;
                public $alone;
                protected $kept = 'kept';
                public function varsInside() { return get_object_vars($this); }
            }
            class ZhObjVarsArray extends ArrayObject { public $own = 'own'; private $hidden = 'hidden'; }
        })"));
    ZendObject o = made(R"((function () {
        $o = new ZhObjVars(3);
        $o->untyped = [1];
        $x = 'shared';
        $o->shared = &$x;  // a reference that $x holds too: kept as one
        $GLOBALS['zhObjVarsShared'] = &$x;
        $y = 'alone';
        $o->alone = &$y;
        unset($y);         // a reference that only the property holds: read through
        $o->{'5'} = 'five';
        $o->dynamic = 2;
        unset($o->label);
        return $o;
    })())");
    zhandles::Callable vars = engine::callableOf("(function ($o) { return get_object_vars($o); })");
    zhandles::Callable inside = engine::callableOf("(fn ($o) => $o->varsInside())");
    ZendObject stdObject = made("(object)['7' => 'seven', 'x' => 1]");
    ZendObject arrayObject = made("new ArrayObject(['a' => 1, 'b' => 2])");
    ZendObject arraySubclass = made("new ZhObjVarsArray([1, 2])");
    for (ZendObject const* object : {&o, &stdObject, &arrayObject, &arraySubclass}) {
        ZVal want = vars(*object);
        ZVal got(object->objectVars());
        EXPECT_TRUE(zend_is_identical(got.get(), want.get()))
            << object->className().view() << ": " << exported(got.get()) << " against " << exported(want.get());
    }
    // From the class's own scope: its protected and its private ones, as the method sees them.
    ZVal fromScope(o.objectVars(o.classEntry()));
    ZVal method = inside(o);
    EXPECT_TRUE(zend_is_identical(fromScope.get(), method.get())) << exported(fromScope.get());
    ZendArray publicOnes = o.objectVars();
    EXPECT_TRUE(publicOnes.contains(5));  // a numeric name as PHP's key rule makes it
    EXPECT_FALSE(publicOnes.contains("kept"));
    EXPECT_FALSE(publicOnes.contains("label"));
    EXPECT_TRUE(publicOnes.at("shared").isReference());
    EXPECT_FALSE(publicOnes.at("alone").isReference());

    // The purpose get_object_vars() asks for: ArrayObject answers it with its
    // properties, not its storage, on every version; the cast shows the storage.
    std::vector<std::string> shown;
    arraySubclass.properties(PropertyTable::objectVars).forEach([&](PropertyTable::Property const& p) {
        shown.push_back(std::string(p.declaringClass()) + "::" + std::string(p.name()));
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"::own", "ZhObjVarsArray::hidden"}));
    EXPECT_EQ(arraySubclass.toArray().size(), 2u);  // the storage: [1, 2]
#if PHP_VERSION_ID >= 80400
    static_assert(PropertyTable::objectVars == ZEND_PROP_PURPOSE_GET_OBJECT_VARS);
    ZendObject hooked = made("(function () { $h = new ZhObjHooked; $h->name = 'abc'; return $h; })()");
    ZVal hookedWant = vars(hooked);
    ZVal hookedGot(hooked.objectVars());
    EXPECT_TRUE(zend_is_identical(hookedGot.get(), hookedWant.get())) << exported(hookedGot.get());
#endif
    EXPECT_TRUE(engine::run("unset($GLOBALS['zhObjVarsShared']);"));
}

// The array-like SPL classes keep their elements outside the property table:
// get_object_vars() shows their properties (with ArrayObject::STD_PROP_LIST or
// not, ARRAY_AS_PROPS or not), the (array) cast shows the storage unless
// STD_PROP_LIST is set, and SplFixedArray's elements are properties before
// 8.3. Each against the engine's get_object_vars() and (array), from outside
// and from a subclass's own scope, and the purpose's table against
// get_object_vars() from outside.
TEST_F(Objects, ArrayLikeClassesAsGetObjectVarsAndTheCast) {
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('ZhObjSplArray', false)) {
            class ZhObjSplArray extends ArrayObject {
                public $own = 'own'; private $hidden = 'hidden'; protected $kept = 'kept';
                public function varsInside() { return get_object_vars($this); }
            }
            class ZhObjSplIterator extends ArrayIterator {
                public $own = 'own'; private $hidden = 'hidden';
                public function varsInside() { return get_object_vars($this); }
            }
            class ZhObjSplFixed extends SplFixedArray {
                public $own = 'own'; protected $kept = 'kept';
                public function varsInside() { return get_object_vars($this); }
            }
        })"));
    zhandles::Callable vars = engine::callableOf("(function ($o) { return get_object_vars($o); })");
    zhandles::Callable cast = engine::callableOf("(fn ($o) => (array) $o)");
    zhandles::Callable inside = engine::callableOf("(fn ($o) => $o->varsInside())");
    char const* const expressions[] = {
        "new ArrayObject(['a' => 1, 2])",
        "new ArrayObject(['a' => 1, 2], ArrayObject::STD_PROP_LIST)",
        "new ArrayObject(['a' => 1, 2], ArrayObject::ARRAY_AS_PROPS)",
        "new ArrayObject(['a' => 1, 2], ArrayObject::STD_PROP_LIST | ArrayObject::ARRAY_AS_PROPS)",
        "(function () { $o = new ArrayObject(['k' => 1]); @$o->dyn = [5]; return $o; })()",
        "(function () { $o = new ArrayObject(['k' => 1], ArrayObject::STD_PROP_LIST); @$o->dyn = 5; return $o; })()",
        "(function () { $o = new ArrayObject(['k' => 1], ArrayObject::ARRAY_AS_PROPS); $o->dyn = 5; return $o; })()",
        "new ArrayObject(new ArrayObject(['inner' => 1]))",
        "new ArrayObject((object) ['p' => 1, 7 => 'seven'])",
        "new ZhObjSplArray(['a' => 1])",
        "new ZhObjSplArray(['a' => 1], ArrayObject::STD_PROP_LIST)",
        "new ZhObjSplArray(['a' => 1], ArrayObject::ARRAY_AS_PROPS)",
        "new ArrayIterator(['x' => 1, 3 => 'three'])",
        "new ArrayIterator(['x' => 1], ArrayIterator::STD_PROP_LIST)",
        "new ArrayIterator(['x' => 1], ArrayIterator::ARRAY_AS_PROPS)",
        "new ZhObjSplIterator(['x' => 1])",
        "new ZhObjSplIterator(['x' => 1], ArrayIterator::STD_PROP_LIST)",
        "SplFixedArray::fromArray([1, 'two'])",
        "new SplFixedArray(0)",
        "(function () { $f = new ZhObjSplFixed(2); $f[0] = 'z'; return $f; })()",
    };
    for (char const* expression : expressions) {
        SCOPED_TRACE(expression);
        ZendObject o = made(expression);
        ZVal want = vars(o);
        ZVal got(o.objectVars());
        EXPECT_TRUE(zend_is_identical(got.get(), want.get()))
            << exported(got.get()) << " against " << exported(want.get());
        ZVal castWant = cast(o);
        ZVal castGot(o.toArray());
        EXPECT_TRUE(zend_is_identical(castGot.get(), castWant.get()))
            << exported(castGot.get()) << " against " << exported(castWant.get());
        // The purpose's own table, its public properties under their names,
        // against get_object_vars() less the mangled names that it shows from
        // a table built for the purpose (SplFixedArray's from 8.4 on, whose
        // keys all pass the engine's access check as dynamic ones).
        ZendArray wantPublic(8);
        BorrowedArray(Z_ARRVAL_P(want.get())).forEach([&](BorrowedArray::Entry e) {
            if (!e.key()) {
                ASSERT_TRUE(wantPublic.insert(static_cast<zend_long>(e.index()), e.value()));
            } else if (e.key().view().empty() || e.key().view()[0] != '\0') {
                ASSERT_TRUE(wantPublic.insert(e.key(), e.value()));
            }
        });
        ZVal wantPublicValue(std::move(wantPublic));
        ZendArray shown(8);
        o.properties(PropertyTable::objectVars).forEach([&](PropertyTable::Property const& p) {
            if (p.isPublic()) {
                ASSERT_TRUE(p.key() ? shown.insert(ZendArray::PhpKey(p.name()), p.value().deref())
                                    : shown.insert(static_cast<zend_long>(p.index()), p.value().deref()));
            }
        });
        ZVal shownValue(std::move(shown));
        EXPECT_TRUE(zend_is_identical(shownValue.get(), wantPublicValue.get())) << exported(shownValue.get());
        if (zend_hash_str_exists(&o.classEntry()->function_table, "varsinside", sizeof "varsinside" - 1)) {
            ZVal fromScope(o.objectVars(o.classEntry()));
            ZVal method = inside(o);
            EXPECT_TRUE(zend_is_identical(fromScope.get(), method.get()))
                << exported(fromScope.get()) << " against " << exported(method.get());
        }
        EXPECT_EQ(o.refCount(), 1u);  // every table given back, nothing kept
    }
}

#if PHP_VERSION_ID >= 80400
// A class with hooks answers every purpose but the cast with a table built
// for it, which holds a hooked property's zend_property_info (IS_PTR) instead
// of a value: the walk gives the get hook's value, as var_export, json_encode
// and get_object_vars read it, leaves out a virtual property without one, and
// never hands out the IS_PTR (a table that stored it would show UNKNOWN:0).
TEST_F(Objects, HookedPropertiesWalkAsTheirHooksReadThem) {
    ZendObject hooked = made("(function () { $h = new ZhObjHooked; $h->name = 'abc'; return $h; })()");
    zhandles::Callable vars = engine::callableOf("(function ($o) { return get_object_vars($o); })");
    zhandles::Callable json = engine::callableOf("(fn ($o) => json_decode(json_encode($o), true))");
    ZVal want = vars(hooked);
    ZVal jsonWant = json(hooked);
    // (_DEBUG is the std table here, as var_dump shows it: the std handlers' get_debug_info.)
    for (zend_prop_purpose purpose :
         {PropertyTable::objectVars, ZEND_PROP_PURPOSE_JSON, ZEND_PROP_PURPOSE_VAR_EXPORT}) {
        SCOPED_TRACE(purpose);
        ZendArray shown(4);
        PropertyTable table = hooked.properties(purpose);
        table.forEach([&](PropertyTable::Property const& p) {
            EXPECT_NE(Z_TYPE_P(p.value().get()), IS_PTR) << p.name();
            if (p.isPublic()) {
                ASSERT_TRUE(shown.insert(ZendArray::PhpKey(p.name()), p.value().deref()));
            }
        });
        ZVal shownValue(std::move(shown));
        EXPECT_TRUE(zend_is_identical(shownValue.get(), want.get()))
            << exported(shownValue.get()) << " against " << exported(want.get());
        EXPECT_EQ(table.size(), 3u);  // name, length, version
    }
    EXPECT_EQ(exported(want.get()), "array (\n 'name' => 'ABC',\n 'length' => 3,\n 'version' => 1,\n)");
    EXPECT_TRUE(zend_is_identical(jsonWant.get(), want.get()));
    EXPECT_EQ(hooked.refCount(), 1u);

    // A hook that throws ends the walk with its exception; the table is given back.
    ASSERT_TRUE(engine::run(R"(
        if (!class_exists('ZhObjHookThrows', false)) {
            class ZhObjHookThrows { public $before = 1; public int $bad { get => throw new UnexpectedValueException('hook', 2); } }
        })"));
    ZendObject throwing = made("new ZhObjHookThrows");
    size_t visited = 0;
    try {
        throwing.properties(PropertyTable::objectVars).forEach([&](PropertyTable::Property const&) { ++visited; });
        ADD_FAILURE() << "no exception";
    } catch (zhandles::PhpException const& e) {
        EXPECT_EQ(std::string(e.what()), "hook");
        EXPECT_EQ(e.object().className().view(), "UnexpectedValueException");
    }
    EXPECT_EQ(visited, 1u);
    EXPECT_EQ(EG(exception), nullptr);
    EXPECT_EQ(throwing.refCount(), 1u);
}
#endif
