// zhandles_example.cpp - a PHP extension whose functions are written with the zhandles classes.
#ifdef HAVE_CONFIG_H
#  include "config.h"
#endif

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <php.h>
#include <ext/standard/info.h>

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

#include "php_zhandles_example.h"

// The argument information and the function table, generated from
// zhandles_example.stub.php by the engine's gen_stub.php (tools/arginfo). The
// generator writes a variadic int|string parameter with a macro the engine
// headers lack: it is the engine's ZEND_ARG_TYPE_MASK with the variadic flag.
#ifndef ZEND_ARG_VARIADIC_TYPE_MASK
#  define ZEND_ARG_VARIADIC_TYPE_MASK(pass_by_ref, name, type_mask, default_value) \
      {#name, ZEND_TYPE_INIT_MASK(type_mask | _ZEND_ARG_INFO_FLAGS(pass_by_ref, 1, 0)), default_value},
#endif
#include "zhandles_example_arginfo.h"

// Every function below parses its arguments with the engine's ZPP macros
// (wrong types raise TypeError there, before any C++ runs) and then runs its
// body through zhandles::guarded(). No function counts references by hand:
// arguments are shared into handles, results leave as a ZVal.

namespace {

// A key as a function takes it from PHP (int|string): a string goes by PHP's
// array-key rule ("5" is the integer key 5, as $array["5"] reads it).
template <class Use>
auto withKey(zend_string* name, zend_long index, Use&& use) {
    return name ? use(ZendArray::PhpKey(name)) : use(index);
}

ZVal keyValue(ZendArray::Entry const& entry) {
    if (entry.hasStringKey()) {
        return ZVal(ZendString(entry.key, false));
    }
    return ZVal(static_cast<zend_long>(entry.index));
}

constexpr zend_long maxDumpLevel = 1000;

}  // namespace

// zh_dump(mixed $value, int $level = 0): string
PHP_FUNCTION(zh_dump) {
    zval* value;
    zend_long level = 0;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_ZVAL(value)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG(level)
    ZEND_PARSE_PARAMETERS_END();
    if (level < 0 || level > maxDumpLevel) {
        zend_argument_value_error(2, "must be between 0 and " ZEND_LONG_FMT, maxDumpLevel);
        RETURN_THROWS();
    }
    zhandles::guarded(return_value, [&] {
        std::ostringstream text;
        ZVal(*value).dump(text, static_cast<int>(level));
        return ZVal(ZendString(text.str()));
    });
}

// zh_build(array $pairs, bool $replace = false): array
//
// Each pair is [key, value]; a null key appends. add() keeps the first value
// under a key, insert() (with $replace) the last. A value passed by reference
// stays a reference in the result, as in an array copy.
PHP_FUNCTION(zh_build) {
    HashTable* pairs;
    bool replace = false;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_ARRAY_HT(pairs)
        Z_PARAM_OPTIONAL
        Z_PARAM_BOOL(replace)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&]() -> ZVal {
        ZendArray built(zend_hash_num_elements(pairs));
        for (ZendArray::Entry entry : ZendArray(pairs)) {
            ZendArray pair = entry.value().deref().asArray();  // "Not an array" for anything else
            ZVal key = pair.at(0).deref();
            ZVal value = pair.at(1);
            if (!key || !value) {
                zend_argument_value_error(1, "must contain [key, value] pairs");
                return ZVal();
            }
            auto store = [&](auto const& k) {
                return replace ? built.insert(k, std::move(value)) : built.add(k, std::move(value));
            };
            if (key.isNull()) {
                (void)built.add(std::move(value));  // appending to a table of our own cannot be refused
            } else if (key.isLong()) {
                (void)store(key.asLong());  // false: add() kept the first value under the key
            } else {
                // Any key but an integer or null is read as a string: "Not a string" for the rest.
                (void)store(ZendArray::PhpKey(key.asString()));
            }
        }
        return ZVal(std::move(built));
    });
}

// zh_get(array $array, int|string $key, mixed $default = null): mixed
PHP_FUNCTION(zh_get) {
    HashTable* array;
    zend_string* name;
    zend_long index = 0;
    zval* fallback = nullptr;
    ZEND_PARSE_PARAMETERS_START(2, 3)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_STR_OR_LONG(name, index)
        Z_PARAM_OPTIONAL
        Z_PARAM_ZVAL(fallback)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray table(array);
        ZVal found = withKey(name, index, [&](auto const& k) { return table.at(k); }).deref();
        if (found) {
            return found;
        }
        return fallback != nullptr ? ZVal(*fallback) : ZVal::makeNull();
    });
}

// zh_has(array $array, int|string $key): bool
PHP_FUNCTION(zh_has) {
    HashTable* array;
    zend_string* name;
    zend_long index = 0;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_STR_OR_LONG(name, index)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray table(array);
        return ZVal(withKey(name, index, [&](auto const& k) { return table.contains(k); }));
    });
}

// zh_remove(array $array, int|string ...$keys): array
//
// The argument is shared with the caller, and the handles edit the table they
// hold: the keys are removed from a duplicate.
PHP_FUNCTION(zh_remove) {
    HashTable* array;
    zval* keys = nullptr;
    uint32_t count = 0;
    ZEND_PARSE_PARAMETERS_START(1, -1)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_VARIADIC('*', keys, count)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray table = ZendArray(array).dup();  // a table of our own, with its one reference
        for (uint32_t i = 0; i < count; ++i) {
            // Variadic arguments arrive unchecked: parse each as int|string,
            // in the caller's strict_types mode, as ZPP would.
            zend_string* name;
            zend_long index = 0;
            if (!zend_parse_arg_str_or_long(&keys[i], &name, &index, nullptr, false, i + 2)) {
                zend_wrong_parameter_type_error(i + 2, Z_EXPECTED_STRING_OR_LONG, &keys[i]);
                return ZVal();
            }
            (void)withKey(name, index, [&](auto const& k) { return table.remove(k); });  // absent keys are fine
        }
        return ZVal(std::move(table));
    });
}

// zh_walk(array $array, bool $reverse = false): array
//
// A list of [key, value] pairs in storage order, or in reverse; deleted slots
// are skipped by the iterators.
PHP_FUNCTION(zh_walk) {
    HashTable* array;
    bool reverse = false;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_OPTIONAL
        Z_PARAM_BOOL(reverse)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray table(array);
        ZendArray walked(table.size());
        auto visit = [&](ZendArray::Entry const& entry) {
            ZendArray pair(2);
            (void)pair.add(keyValue(entry));  // appends to tables of our own: never refused
            (void)pair.add(entry.value().deref());
            (void)walked.add(ZVal(std::move(pair)));
        };
        if (reverse) {
            for (auto it = table.rbegin(); it != table.rend(); ++it) {
                visit(*it);
            }
        } else {
            for (ZendArray::Entry entry : table) {
                visit(entry);
            }
        }
        return ZVal(std::move(walked));
    });
}

// zh_sum(array $array): int
//
// The sum of the integer elements (behind references too), in one forEach
// walk: the form for hot loops.
PHP_FUNCTION(zh_sum) {
    HashTable* array;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(array)
    ZEND_PARSE_PARAMETERS_END();
    zend_long sum = 0;
    BorrowedArray(array).forEach([&](BorrowedArray::Entry entry) {  // reads in place: nothing is counted
        BorrowedValue value = entry.value().deref();                 // through a reference, still borrowed
        if (value.isLong()) {
            sum += value.asLong();
        }
    });
    RETURN_LONG(sum);
}

// zh_find(array $array, int $above): int|string|null
//
// The key of the first integer element (behind a reference too) above
// $above, or null: a forEach walk that stops where it finds.
PHP_FUNCTION(zh_find) {
    HashTable* array;
    zend_long above;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_LONG(above)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZVal key;  // none found: IS_UNDEF, which returns null
        BorrowedArray(array).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value().deref();
            if (!value.isLong() || value.asLong() <= above) {
                return true;  // on to the next entry
            }
            key = entry.hasStringKey() ? ZVal(entry.key().share()) : ZVal(entry.index());
            return false;  // the walk ends here: the entries after it are not visited
        });
        return key;
    });
}

// zh_filter_odd(array &$numbers): void
//
// Removes the odd integers from the caller's array in place, in one walk
// (removeIf: the elements for which the test is true go, the others stay in
// their order with their keys).
PHP_FUNCTION(zh_filter_odd) {
    zval* numbers;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_EX(numbers, 0, 1)
    ZEND_PARSE_PARAMETERS_END();
    ZendArray::InPlace list = ZendArray::separateIn(*numbers);  // the caller's variable, separated where it is
    (void)list.removeIf([](ZendArray::Entry const& entry) {
        BorrowedValue number = BorrowedValue(entry).deref();  // through a reference, still borrowed
        return number.isLong() && number.asLong() % 2 != 0;
    });
}

// zh_key_hashes(array $array): array
//
// The hash the engine stored in the bucket of every string key, by key.
PHP_FUNCTION(zh_key_hashes) {
    HashTable* array;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(array)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray hashes(0);
        for (BorrowedArray::Entry entry : BorrowedArray(array)) {
            if (entry.hasStringKey()) {
                // The borrowed key is stored as the key: the new table counts its own reference.
                (void)hashes.insert(entry.key(), ZVal(static_cast<zend_long>(entry.index())));
            }
        }
        return ZVal(std::move(hashes));
    });
}

// zh_str_compare(string $a, string $b): int, -1, 0 or 1
PHP_FUNCTION(zh_str_compare) {
    zend_string* a;
    zend_string* b;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_STR(a)
        Z_PARAM_STR(b)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        int order = BorrowedString(a).compare(BorrowedString(b));  // the arguments, read in place
        return ZVal((order > 0) - (order < 0));
    });
}

// zh_str_find(string $haystack, string $needle, int $offset = 0): int|false
//
// An empty needle is never found (unlike strpos()).
PHP_FUNCTION(zh_str_find) {
    zend_string* haystack;
    zend_string* needle;
    zend_long offset = 0;
    ZEND_PARSE_PARAMETERS_START(2, 3)
        Z_PARAM_STR(haystack)
        Z_PARAM_STR(needle)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG(offset)
    ZEND_PARSE_PARAMETERS_END();
    if (offset < 0) {
        zend_argument_value_error(3, "must be greater than or equal to 0");
        RETURN_THROWS();
    }
    zhandles::guarded(return_value, [&] {
        size_t at = ZendString(haystack, false).find(ZendString(needle, false), static_cast<size_t>(offset));
        return at == ZendString::npos ? ZVal::makeFalse() : ZVal(static_cast<zend_long>(at));
    });
}

// zh_str_ends_with(string $haystack, string $suffix): bool
PHP_FUNCTION(zh_str_ends_with) {
    zend_string* haystack;
    zend_string* suffix;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_STR(haystack)
        Z_PARAM_STR(suffix)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value,
                      [&] { return ZVal(ZendString(haystack, false).ends_with(ZendString(suffix, false).view())); });
}

// zh_str_hash(string $string): int, the engine's hash (stored in the string on first use)
PHP_FUNCTION(zh_str_hash) {
    zend_string* string;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(string)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] { return ZVal(static_cast<zend_long>(ZendString(string, false).hash())); });
}

// zh_as(mixed $value, string $type): mixed
//
// ZVal's typed access, which never converts: a mismatch throws
// std::runtime_error, which reaches the script as a RuntimeException.
PHP_FUNCTION(zh_as) {
    zval* value;
    zend_string* type;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ZVAL(value)
        Z_PARAM_STR(type)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&]() -> ZVal {
        ZVal held(*value);
        std::string_view as(ZSTR_VAL(type), ZSTR_LEN(type));
        if (as == "bool") {
            return ZVal(held.asBool());
        }
        if (as == "int") {
            return ZVal(held.asLong());
        }
        if (as == "float") {
            return ZVal(held.asDouble());
        }
        if (as == "string") {
            return ZVal(held.asString());
        }
        if (as == "array") {
            return ZVal(held.asArray());
        }
        zend_argument_value_error(2, "must be one of \"bool\", \"int\", \"float\", \"string\" or \"array\"");
        return ZVal();
    });
}

// zh_info(mixed $value): array
//
// What the handles see of a value: its type, whether the value is counted,
// and for strings and arrays the flags of the engine object and, unless it is
// immutable, its count as the caller's argument left it (this function's own
// two references taken off). Tables also tell whether they are packed.
PHP_FUNCTION(zh_info) {
    zval* value;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZVal held(*value);
        ZendArray info(4);
        // Distinct new keys in a table of our own: no edit below can be refused.
        (void)info.add("type", zend_zval_type_name(value));
        (void)info.add("counted", ZVal(held.getTypeFlags() != 0));
        auto describe = [&](ZendRefCounted const& handle) {
            (void)info.add("immutable", ZVal(handle.isImmutable()));
            (void)info.add("persistent", ZVal(handle.isPersistent()));
            if (!handle.isImmutable()) {
                (void)info.add("refcount", ZVal(handle.refCount() - 2));
            }
        };
        if (held.isString()) {
            describe(held.asString());
        } else if (held.isArray()) {
            ZendArray table = held.asArray();
            describe(table);
            (void)info.add("packed", ZVal(HT_IS_PACKED(table.get())));
        }
        return ZVal(std::move(info));
    });
}

// zh_worked_example(): string
//
// Builds, in C++, a table holding a string, an integer, a nested list and
// itself, and returns its dump. It holds itself as a script's
// $a['self'] = &$a does: through a reference, so that the table is held once
// (inside the reference) when the element is written.
PHP_FUNCTION(zh_worked_example) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [&] {
        ZVal a(ZendArray(8));
        a.makeRef();  // $a is a reference now; the table inside it is held once
        ZendArray::InPlace table = ZendArray::separateIn(a);  // borrows the reference's hold: edits are accepted
        // Fresh keys in fresh tables held once: none of these edits can be refused.
        (void)table.add("name", ZVal(ZendString("abc")));
        (void)table.add(7, ZVal(42));
        ZendArray list(2);
        (void)list.add(ZVal(1.5));
        (void)list.add(ZVal(true));
        (void)table.add("list", ZVal(std::move(list)));  // handed over: `list` is edited no more
        (void)table.add("self", a);  // the table holds the reference (count 2), not itself
        std::ostringstream text;
        table.dump(text, 0);  // the reference is written as REFERENCE, not followed
        (void)table.remove("self");  // break the cycle before `a` goes
        return ZVal(ZendString(text.str()));
    });
}

// zh_element_kinds(array $array): array
//
// Per element: "reference", "object", "resource" or "value".
PHP_FUNCTION(zh_element_kinds) {
    HashTable* array;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(array)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray kinds(zend_hash_num_elements(array));
        for (ZendArray::Entry entry : ZendArray(array)) {
            ZVal value = entry.value();
            char const* kind = value.isReference()  ? "reference"
                               : value.isObject()   ? "object"
                               : value.isResource() ? "resource"
                                                    : "value";
            (void)kinds.add(kind);
        }
        return ZVal(std::move(kinds));
    });
}

// zh_group_by(array $rows, int|string $column): array
//
// The rows grouped by their value in the column, as
// foreach ($rows as $row) $groups[$row[$column]][] = $row; groups them:
// "7" and 7 are one group, rows without the column are left out. Each group is
// fetched for writing as $groups[$key] is there (nested(): made when missing),
// so the rows are appended to the nested table in its slot, held once.
PHP_FUNCTION(zh_group_by) {
    HashTable* rows;
    zend_string* name;
    zend_long index = 0;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(rows)
        Z_PARAM_STR_OR_LONG(name, index)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray groups(0);
        BorrowedArray(rows).forEach([&](BorrowedArray::Entry entry) {  // the rows are only read: borrowed
            BorrowedValue row = entry.value().deref();
            if (!row.isArray()) {
                return;
            }
            BorrowedValue key = withKey(name, index, [&](auto const& k) { return row.asArray().at(k); }).deref();
            // $groups[$key][] = $row: nested() makes or finds the group in its slot, held once
            // (not groups.at(k).asArray(), a second holder whose edits are refused);
            // add(row) stores the borrowed row shared once, as ZVAL_COPY does.
            if (key.isLong()) {
                (void)groups.nested(key.asLong()).add(row);
            } else if (key.isString()) {
                (void)groups.nested(ZendArray::PhpKey(key.asString())).add(row);
            }
        });
        return ZVal(std::move(groups));
    });
}

namespace {
// `into` with `from` merged in, as array_replace_recursive() merges: tables
// under the same key merge, anything else is replaced. Both come in shared
// with the caller's arrays (and with each other's elements), so every table
// is separated before it is edited, nested ones included.
ZendArray mergeDeep(ZendArray into, ZendArray const& from) {
    into.separate();
    for (ZendArray::Entry entry : from) {
        ZVal incoming = entry.value().deref();
        auto merge = [&](auto const& key) {
            ZVal existing = into.at(key).deref();
            if (existing.isArray() && incoming.isArray()) {
                incoming = ZVal(mergeDeep(existing.asArray(), incoming.asArray()));
            }
            (void)into.insert(key, std::move(incoming));  // a table of our own now: never refused
        };
        if (entry.hasStringKey()) {
            merge(ZendString(entry.key, false));
        } else {
            merge(entry.index);
        }
    }
    return into;
}
}  // namespace

// zh_merge_deep(array $into, array $from): array
//
// array_replace_recursive($into, $from), without changing either argument.
PHP_FUNCTION(zh_merge_deep) {
    HashTable* into;
    HashTable* from;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(into)
        Z_PARAM_ARRAY_HT(from)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] { return ZVal(mergeDeep(ZendArray(into), ZendArray(from))); });
}

// zh_map(array $array, callable $callback): array
//
// $callback($value) for each element, keys kept, as array_map with one array
// does. An exception the callback throws leaves as the same PHP exception.
PHP_FUNCTION(zh_map) {
    zval* array;
    zend_fcall_info fci;
    zend_fcall_info_cache fcc;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY(array)
        Z_PARAM_FUNC(fci, fcc)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        zhandles::Callable callback = zhandles::Callable::from(BorrowedValue(&fci.function_name));
        ZendArray result(zend_hash_num_elements(Z_ARRVAL_P(array)));
        zhandles::iterate(BorrowedValue(array), [&](BorrowedValue key, BorrowedValue value) {
            ZVal mapped = callback(value);
            bool stored = key.isString() ? result.insert(key.asString(), std::move(mapped))
                                         : result.insert(static_cast<zend_long>(key.asLong()), std::move(mapped));
            if (!stored) {
                throw std::runtime_error("a mapped value the table refuses");
            }
        });
        return ZVal(std::move(result));
    });
}

// zh_collect(iterable $values): array
//
// Drains an array, a generator or any Traversable into an array, keys kept
// (integer and string keys, by PHP's key rule), as iterator_to_array does.
PHP_FUNCTION(zh_collect) {
    zval* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ITERABLE(values)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray result(8);
        zhandles::iterate(BorrowedValue(values), [&](BorrowedValue key, BorrowedValue value) {
            bool stored = false;
            if (key.isString()) {
                stored = result.insert(ZendArray::PhpKey(key.asString().get()), value);
            } else if (key.isLong()) {
                stored = result.insert(static_cast<zend_long>(key.asLong()), value);
            } else {
                throw std::invalid_argument("a key that is neither an integer nor a string");
            }
            if (!stored) {
                throw std::runtime_error("a value the table refuses");
            }
        });
        return ZVal(std::move(result));
    });
}

// zh_public_vars(object $object): array
//
// The object's public properties by name, as the (array) cast shows them
// (references read through): for most classes what get_object_vars() called
// from outside the class gives, but ArrayObject and ArrayIterator (without
// STD_PROP_LIST) show their storage to the cast, not their properties; the
// library's objectVars() is get_object_vars().
PHP_FUNCTION(zh_public_vars) {
    zend_object* object;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ(object)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray result(8);
        BorrowedObject(object).properties(ZEND_PROP_PURPOSE_ARRAY_CAST).forEach([&](PropertyTable::Property const& p) {
            if (!p.isPublic()) {
                return;
            }
            bool stored = p.key() ? result.insert(ZendArray::PhpKey(p.name()), p.value().deref())
                                  : result.insert(static_cast<zend_long>(p.index()), p.value().deref());
            if (!stored) {
                throw std::runtime_error("a property the table refuses");
            }
        });
        return ZVal(std::move(result));
    });
}

// zh_read_property(object $object, string $name): mixed
//
// $object->$name read as code outside every class reads it, wherever the
// call comes from (inside a method of the object's class too): public
// members, __get for the rest, the engine's errors for what is not there.
PHP_FUNCTION(zh_read_property) {
    zend_object* object;
    zend_string* name;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_OBJ(object)
        Z_PARAM_STR(name)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] { return BorrowedObject(object).readProperty(BorrowedString(name)); });
}

// zh_walk_calling(array &$array, callable $callback): array
//
// $callback($key, $value) for each element of the by-reference array, the
// callback free to edit it: the walk goes over the elements the array had
// when it began, as foreach by value does. The values visited, in order.
PHP_FUNCTION(zh_walk_calling) {
    zval* array;
    zend_fcall_info fci;
    zend_fcall_info_cache fcc;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_EX(array, 0, 1)
        Z_PARAM_FUNC(fci, fcc)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        zhandles::Callable callback = zhandles::Callable::from(BorrowedValue(&fci.function_name));
        ZendArray visited(8);
        zhandles::iterate(BorrowedValue(array), [&](BorrowedValue key, BorrowedValue value) {
            if (!visited.add(value)) {
                throw std::runtime_error("a value the table refuses");
            }
            (void)callback(key, value);
        });
        return ZVal(std::move(visited));
    });
}

namespace {

// RuntimeException, which guarded() throws, belongs to SPL.
// clang-format off: one entry a line, as the engine writes its tables
zend_module_dep const dependencies[] = {
    ZEND_MOD_REQUIRED("spl")
    ZEND_MOD_END
};
// clang-format on

// On a thread-safe engine the module's copy of the thread's globals pointer
// (ZEND_ENABLE_STATIC_TSRMLS_CACHE, set by config.m4) is set for the thread
// that runs the request.
PHP_RINIT_FUNCTION(zhandles_example) {
#if defined(ZTS) && defined(COMPILE_DL_ZHANDLES_EXAMPLE)
    ZEND_TSRMLS_CACHE_UPDATE();
#endif
    return SUCCESS;
}

PHP_MINFO_FUNCTION(zhandles_example) {
    php_info_print_table_start();
    php_info_print_table_row(2, "zhandles example", "enabled");
    php_info_print_table_row(2, "Version", PHP_ZHANDLES_EXAMPLE_VERSION);
    php_info_print_table_end();
}

}  // namespace

zend_module_entry zhandles_example_module_entry = {
    STANDARD_MODULE_HEADER_EX,
    nullptr,
    dependencies,
    "zhandles_example",
    ext_functions,
    nullptr,
    nullptr,
    PHP_RINIT(zhandles_example),
    nullptr,
    PHP_MINFO(zhandles_example),
    PHP_ZHANDLES_EXAMPLE_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

#ifdef COMPILE_DL_ZHANDLES_EXAMPLE
#  ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#  endif
ZEND_GET_MODULE(zhandles_example)
#endif
