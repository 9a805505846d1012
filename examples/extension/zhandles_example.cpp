// zhandles_example.cpp - a PHP extension whose functions are written with the zhandles classes.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <sstream>
#include <string_view>

#include <php.h>
#include <ext/standard/info.h>

#include <zhandles/zhandles.h>

#include "php_zhandles_example.h"
#include "zhandles_boundary.h"

// Every function below parses its arguments with the engine's ZPP macros
// (wrong types raise TypeError there, before any C++ runs) and then runs its
// body through zhandles::guarded(). No function counts references by hand:
// arguments are shared into handles, results leave as a ZVal.

namespace {

// What a script reads from an element: the value behind a reference. A
// function must not return a reference, nor store one where a plain value is
// meant.
ZVal visible(zval const* slot) {
    if (Z_ISREF_P(slot)) {
        slot = Z_REFVAL_P(slot);
    }
    return ZVal(*slot);
}

ZVal visible(ZVal const& value) { return visible(value.get()); }

// An array key as a script writes it: an integer-like string such as "5"
// names the integer key 5, as $array["5"] does.
struct Key {
    ZendString name;  // null for an integer key
    zend_ulong index = 0;
};

Key keyOf(zend_string* name, zend_long index) {
    Key key;
    if (name == nullptr) {
        key.index = static_cast<zend_ulong>(index);
    } else if (!ZEND_HANDLE_NUMERIC(name, key.index)) {
        key.name = ZendString(name, false);
    }
    return key;
}

// Calls `use` with the key in the form the handles take: the engine string
// itself, or the integer.
template <class Use>
auto withKey(Key const& key, Use&& use) {
    return key.name ? use(key.name) : use(static_cast<size_t>(key.index));
}

bool store(ZendArray& table, Key const& key, ZVal value, bool replace) {
    return withKey(key, [&](auto const& k) {
        return replace ? table.insert(k, std::move(value)) : table.add(k, std::move(value));
    });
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
            ZendArray pair = visible(entry.val).asArray();  // "Not an array" for anything else
            ZVal key = visible(pair.at(0));
            ZVal value = pair.at(1);
            if (!key || !value) {
                zend_argument_value_error(1, "must contain [key, value] pairs");
                return ZVal();
            }
            if (key.isNull()) {
                built.add(std::move(value));
            } else if (key.isLong()) {
                store(built, keyOf(nullptr, key.asLong()), std::move(value), replace);
            } else {
                // Any key but an integer or null is read as a string: "Not a string" for the rest.
                store(built, keyOf(key.asString().get(), 0), std::move(value), replace);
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
        ZVal found = visible(withKey(keyOf(name, index), [&](auto const& k) { return table.at(k); }));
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
        return ZVal(withKey(keyOf(name, index), [&](auto const& k) { return table.contains(k); }));
    });
}

// zh_remove(array $array, int|string ...$keys): array
//
// The argument is shared with the caller, and the handles never separate a
// table: the keys are removed from a copy.
PHP_FUNCTION(zh_remove) {
    HashTable* array;
    zval* keys = nullptr;
    uint32_t count = 0;
    ZEND_PARSE_PARAMETERS_START(1, -1)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_VARIADIC('*', keys, count)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZVal copy = ZVal::makeArray(zend_array_dup(array));  // adopts the copy's one reference
        ZendArray table = copy.asArray();
        for (uint32_t i = 0; i < count; ++i) {
            // Variadic arguments arrive unchecked: parse each as int|string,
            // in the caller's strict_types mode, as ZPP would.
            zend_string* name;
            zend_long index = 0;
            if (!zend_parse_arg_str_or_long(&keys[i], &name, &index, nullptr, false, i + 2)) {
                zend_wrong_parameter_type_error(i + 2, Z_EXPECTED_STRING_OR_LONG, &keys[i]);
                return ZVal();
            }
            withKey(keyOf(name, index), [&](auto const& k) { return table.remove(k); });
        }
        return copy;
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
            pair.add(keyValue(entry));
            pair.add(visible(entry.val));
            walked.add(ZVal(std::move(pair)));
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
    ZendArray(array).forEach([&](ZendArray::Entry entry) {
        zval const* value = Z_ISREF_P(entry.val) ? Z_REFVAL_P(entry.val) : entry.val;
        if (Z_TYPE_P(value) == IS_LONG) {
            sum += Z_LVAL_P(value);
        }
    });
    RETURN_LONG(sum);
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
        for (ZendArray::Entry entry : ZendArray(array)) {
            if (entry.hasStringKey()) {
                hashes.insert(ZendString(entry.key, false), ZVal(static_cast<zend_long>(entry.index)));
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
        int order = ZendString(a, false).compare(ZendString(b, false));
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
    zhandles::guarded(return_value, [&] {
        return ZVal(ZendString(haystack, false).ends_with(ZendString(suffix, false).view()));
    });
}

// zh_str_hash(string $string): int, the engine's hash (stored in the string on first use)
PHP_FUNCTION(zh_str_hash) {
    zend_string* string;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(string)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        return ZVal(static_cast<zend_long>(ZendString(string, false).hash()));
    });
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
        info.add("type", ZVal(ZendString(zend_zval_type_name(value))));
        info.add("counted", ZVal(held.getTypeFlags() != 0));
        auto describe = [&](ZendRefCounted const& handle) {
            info.add("immutable", ZVal(handle.isImmutable()));
            info.add("persistent", ZVal(handle.isPersistent()));
            if (!handle.isImmutable()) {
                info.add("refcount", ZVal(handle.refCount() - 2));
            }
        };
        if (held.isString()) {
            describe(held.asString());
        } else if (held.isArray()) {
            ZendArray table = held.asArray();
            describe(table);
            info.add("packed", ZVal(HT_IS_PACKED(table.get())));
        }
        return ZVal(std::move(info));
    });
}

// zh_worked_example(): string
//
// Builds, in C++, a table holding a string, an integer, a nested list and
// itself, and returns its dump.
PHP_FUNCTION(zh_worked_example) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [&] {
        ZendArray table(8);
        table.add("name", ZVal(ZendString("abc")));
        table.add(7, ZVal(42));
        ZendArray list(2);
        list.add(ZVal(1.5));
        list.add(ZVal(true));
        table.add("list", ZVal(list));
        table.add("self", ZVal(table));  // a cycle: the dump marks it
        std::ostringstream text;
        table.dump(text, 0);
        table.remove("self");  // break the cycle before the handles go
        return ZVal(ZendString(text.str()));
    });
}

// Argument information, as a stub file would give it.

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_dump, 0, 1, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, level, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_build, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, pairs, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, replace, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_get, 0, 2, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
    ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG | MAY_BE_STRING, NULL)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, default, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_has, 0, 2, _IS_BOOL, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
    ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG | MAY_BE_STRING, NULL)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_remove, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
    // int|string ...$keys: the engine has no macro for a variadic type mask.
    {"keys", ZEND_TYPE_INIT_MASK(MAY_BE_LONG | MAY_BE_STRING | _ZEND_ARG_INFO_FLAGS(0, 1, 0)), NULL},
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_walk, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, reverse, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_key_hashes, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_sum, 0, 1, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_str_compare, 0, 2, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, a, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, b, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_zh_str_find, 0, 2, MAY_BE_LONG | MAY_BE_FALSE)
    ZEND_ARG_TYPE_INFO(0, haystack, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, needle, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, offset, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_str_ends_with, 0, 2, _IS_BOOL, 0)
    ZEND_ARG_TYPE_INFO(0, haystack, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, suffix, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_str_hash, 0, 1, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, string, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_as, 0, 2, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO(0, type, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_info, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_worked_example, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

namespace {

zend_function_entry const functions[] = {
    ZEND_FE(zh_dump, arginfo_zh_dump)
    ZEND_FE(zh_build, arginfo_zh_build)
    ZEND_FE(zh_get, arginfo_zh_get)
    ZEND_FE(zh_has, arginfo_zh_has)
    ZEND_FE(zh_remove, arginfo_zh_remove)
    ZEND_FE(zh_walk, arginfo_zh_walk)
    ZEND_FE(zh_sum, arginfo_zh_sum)
    ZEND_FE(zh_key_hashes, arginfo_zh_key_hashes)
    ZEND_FE(zh_str_compare, arginfo_zh_str_compare)
    ZEND_FE(zh_str_find, arginfo_zh_str_find)
    ZEND_FE(zh_str_ends_with, arginfo_zh_str_ends_with)
    ZEND_FE(zh_str_hash, arginfo_zh_str_hash)
    ZEND_FE(zh_as, arginfo_zh_as)
    ZEND_FE(zh_info, arginfo_zh_info)
    ZEND_FE(zh_worked_example, arginfo_zh_worked_example)
    ZEND_FE_END
};

// RuntimeException, which guarded() throws, belongs to SPL.
zend_module_dep const dependencies[] = {
    ZEND_MOD_REQUIRED("spl")
    ZEND_MOD_END
};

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
    functions,
    nullptr,  // no module start-up: the library keeps no state
    nullptr,
    nullptr,
    nullptr,
    PHP_MINFO(zhandles_example),
    PHP_ZHANDLES_EXAMPLE_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

#ifdef COMPILE_DL_ZHANDLES_EXAMPLE
ZEND_GET_MODULE(zhandles_example)
#endif
