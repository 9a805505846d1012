// zhandles_example.cpp - a PHP extension whose functions are written with the zhandles classes.
#ifdef HAVE_CONFIG_H
#  include "config.h"
#endif

#include <cstdint>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <php.h>
#include <ext/standard/info.h>

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

#include "php_zhandles_example.h"

// --- engine versions --------------------------------------------------------
// The one difference between the engines this extension builds for (8.2 to
// 8.5): the engine names a value in its type errors with zend_zval_value_name()
// from 8.3 on ("true", a class name); 8.2 has only the type's name.
#if PHP_VERSION_ID < 80300
#  define zend_zval_value_name zend_zval_type_name
#endif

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

namespace {
// A stream buffer that keeps a dump's text with each line's indentation
// written as its width and a colon ("4:int(1)"), for dumps too large to hold:
// a table nested 100,000 deep writes about 30 GB, nearly all indentation.
class IndentCountingBuf : public std::streambuf {
public:
    std::string text() const { return atLineStart_ ? text_ + std::to_string(indent_) + ":" : text_; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(char const* p, std::streamsize n) override {
        char const* end = p + n;
        while (p != end) {
            if (atLineStart_) {
                // Eight spaces at a time: the indentation is nearly all of the text.
                std::uint64_t word;
                while (end - p >= 8 && (std::memcpy(&word, p, 8), word == 0x2020202020202020u)) {
                    indent_ += 8;
                    p += 8;
                }
                if (p != end && *p == ' ') {
                    ++indent_;
                    ++p;
                    continue;
                }
                if (p == end) {
                    break;
                }
                text_ += std::to_string(indent_);
                text_ += ':';
                atLineStart_ = false;
            }
            char const* line = static_cast<char const*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            char const* stop = line != nullptr ? line + 1 : end;
            text_.append(p, stop);
            p = stop;
            if (line != nullptr) {
                atLineStart_ = true;
                indent_ = 0;
            }
        }
        return n;
    }

private:
    std::string text_;
    std::uint64_t indent_ = 0;
    bool atLineStart_ = true;
};
}  // namespace

// zh_dump_indents(mixed $value, int $level = 0): string
//
// What zh_dump() returns, with each line's indentation written as its width
// and a colon: the dump goes to a stream whose buffer counts the spaces.
PHP_FUNCTION(zh_dump_indents) {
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
        IndentCountingBuf buffer;
        std::ostream text(&buffer);
        ZVal(*value).dump(text, static_cast<int>(level));
        return ZVal(ZendString(buffer.text()));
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

// zh_filter_odd(array &$numbers): void
//
// Removes the odd integers from the caller's array in place, in one forEach
// walk: the visitor may remove the entry it is visiting.
PHP_FUNCTION(zh_filter_odd) {
    zval* numbers;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_EX(numbers, 0, 1)
    ZEND_PARSE_PARAMETERS_END();
    ZendArray::InPlace list = ZendArray::separateIn(*numbers);  // the caller's variable, separated where it is
    list.forEach([&](ZendArray::Entry entry) {
        BorrowedValue number = BorrowedValue(entry).deref();
        if (number.isLong() && number.asLong() % 2 != 0) {
            (void)list.remove(entry);
        }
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

// The module's lookup table, built once at module start-up in persistent
// memory (it outlives every request), read by requests, freed at module
// shutdown. Everything in it is persistent or permanently interned: the
// table's edits refuse request memory, which would be gone after the first
// request. The handle holds its only reference: its release at module
// shutdown frees it as the engine frees persistent tables
// (zend_hash_destroy(), then pefree(..., 1)).
//
// During a request the table and its persistent strings are start-up data:
// in a thread-safe engine every thread reads them at once, so no request may
// change their counts or contents. The handles hold them there without a
// reference (a handle or value made from them changes no count), the table's
// edits are refused, and what leaves for a script is a request copy.
namespace {
ZendArray startupTable;

ZendString persistentText(std::string_view text) {
    return ZendString::take(zend_string_init(text.data(), text.size(), true));
}

// Called from the module start-up; false when the table refuses an element.
bool buildStartupTable() {
    HashTable* storage = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
    zend_hash_init(storage, 8, nullptr, ZVAL_INTERNAL_PTR_DTOR, 1);
    // Adopted: the creation reference goes to the handle, which holds the
    // table once, so its edits are accepted (the sharing constructor would
    // count 2 while `storage` kept its own, and refuse them).
    startupTable = ZendArray::take(storage);
    return startupTable.add("greeting", ZVal(persistentText("hello from module start-up"))) &&
           // At start-up the engine interns permanently (IS_STR_PERMANENT).
           startupTable.add("function", ZVal(zend_string_init_interned("strlen", 6, true))) &&
           startupTable.add("answer", ZVal(42)) && startupTable.add(persistentText("persistent key"), ZVal(1.5));
}

// Called from the module shutdown: the handle's reference is the last one,
// and its release frees the table with zend_hash_destroy() (the element
// destructor frees the persistent strings) and pefree(..., 1).
void freeStartupTable() { startupTable.release(); }

// The engine's own count of `p`, read without a handle: 0 for no object,
// -1 for an uncounted one (an interned string, a scalar).
zend_long countOf(zval const* p) {
    if (p == nullptr) {
        return 0;
    }
    return Z_REFCOUNTED_P(p) ? static_cast<zend_long>(Z_REFCOUNT_P(p)) : -1;
}
}  // namespace

// zh_startup_get(string $key): mixed
//
// The value under the key, read during a request: at() holds a persistent
// string without a reference, and handing it to return_value (guarded()
// detaches into it) gives the script a request copy, as the engine's
// ZVAL_COPY_OR_DUP gives persistent data to request code.
PHP_FUNCTION(zh_startup_get) {
    zend_string* key;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(key)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZVal found = startupTable.at(std::string_view(ZSTR_VAL(key), ZSTR_LEN(key)));
        return found ? std::move(found) : ZVal::makeNull();
    });
}

// zh_startup_table(): array
//
// The whole start-up table as a script receives it: handed to return_value,
// start-up data becomes a request copy (a new request table whose persistent
// strings, keys included, are request strings), which the script may change
// and free as any array of its own.
PHP_FUNCTION(zh_startup_table) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [&] { return ZVal(startupTable); });
}

// zh_startup_counts(string $key): array
//
// The engine's counts of the start-up table and of the value under the key
// (-1 when the value is not counted, 0 when there is none), each read before,
// while and after a handle on the table and a value from at() hold them, as
// [before, held, after]. Start-up data read during a request is held without
// a reference: the three are equal.
PHP_FUNCTION(zh_startup_counts) {
    zend_string* key;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STR(key)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        zval table;
        ZVAL_ARR(&table, startupTable.get());  // borrowed, to read the count with the engine's macro
        ZendArray tableCounts(3);
        ZendArray valueCounts(3);
        auto read = [&] {
            // Appends to tables of our own: never refused.
            (void)tableCounts.add(ZVal(countOf(&table)));
            (void)valueCounts.add(ZVal(countOf(zend_hash_find(Z_ARR(table), key))));
        };
        read();
        {
            ZendArray shared(startupTable);  // a second handle on the table
            ZVal value = shared.at(std::string_view(ZSTR_VAL(key), ZSTR_LEN(key)));
            read();
        }
        read();
        ZendArray result(2);
        (void)result.add("table", ZVal(std::move(tableCounts)));
        (void)result.add("value", ZVal(std::move(valueCounts)));
        return ZVal(std::move(result));
    });
}

// zh_startup_store(string $key, mixed $value): bool
//
// Tries to store under a text key. At module start-up the table takes
// persistent and permanently interned values (the engine makes the text key
// persistent); during a request it is start-up data, read by every request
// at once, and every edit is refused: this gives false and changes nothing.
PHP_FUNCTION(zh_startup_store) {
    zend_string* key;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_STR(key)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    RETURN_BOOL(startupTable.insert(std::string_view(ZSTR_VAL(key), ZSTR_LEN(key)), ZVal(*value).deref()));
}

// zh_startup_dump(): string
PHP_FUNCTION(zh_startup_dump) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [&] {
        std::ostringstream text;
        startupTable.dump(text, 0);  // start-up data is neither counted nor marked while dumped
        return ZVal(ZendString(text.str()));
    });
}

// zh_self_cycle(string $payload = ""): void
//
// Builds a table that holds itself as $a['self'] = &$a; does (through a
// reference) and lets it go: the value's drop offers the table to the cycle
// collector, which frees it with the reference.
PHP_FUNCTION(zh_self_cycle) {
    zend_string* payload = nullptr;
    ZEND_PARSE_PARAMETERS_START(0, 1)
        Z_PARAM_OPTIONAL
        Z_PARAM_STR(payload)
    ZEND_PARSE_PARAMETERS_END();
    ZVal a(ZendArray(2));
    a.makeRef();
    ZendArray::InPlace table = ZendArray::separateIn(a);  // the table in the reference, held once
    (void)table.add("self", a);  // the reference's count is 2 now: `a` and the element
    if (payload != nullptr) {
        (void)table.add("payload", ZVal(ZendString(payload, false)));  // fresh keys: never refused
    }
}

// zh_object_vars(object $object, bool $follow = true): array
//
// Copies the object's property table through the iterator. Declared
// properties are IS_INDIRECT slots into the object: with $follow the loop
// reads through them (skipping unset ones); without, the edits refuse them
// and only the dynamic properties arrive.
PHP_FUNCTION(zh_object_vars) {
    zend_object* object;
    bool follow = true;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_OBJ(object)
        Z_PARAM_OPTIONAL
        Z_PARAM_BOOL(follow)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray properties(object->handlers->get_properties(object));
        ZendArray copy(properties.size());
        for (ZendArray::Entry entry : properties) {
            zval* value = entry.val;
            if (follow) {
                ZVAL_DEINDIRECT(value);
                if (Z_TYPE_P(value) == IS_UNDEF) {
                    continue;
                }
            }
            if (entry.hasStringKey()) {
                (void)copy.add(ZendString(entry.key, false), ZVal(*value).deref());  // false for an indirect slot
            } else {
                (void)copy.add(static_cast<size_t>(entry.index), ZVal(*value).deref());
            }
        }
        return ZVal(std::move(copy));
    });
}

// zh_property_count(object $object): int
//
// The size of the object's property table, as the library counts it.
PHP_FUNCTION(zh_property_count) {
    zend_object* object;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ(object)
    ZEND_PARSE_PARAMETERS_END();
    RETURN_LONG(static_cast<zend_long>(ZendArray(object->handlers->get_properties(object)).size()));
}

// PHP's own semantics ----------------------------------------------------------

namespace {
// A string made once, at module start-up, and put into arrays on every request.
ZendString moduleName;
// A table kept between calls of zh_kept() within a request.
ZendArray kept;
}  // namespace

// zh_push_ref(array &$list, mixed $value): void
//
// Appends to the caller's variable: the array is separated first, so copies
// of it elsewhere keep what they held.
PHP_FUNCTION(zh_push_ref) {
    zval* list;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ZVAL(list)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray::InPlace table = ZendArray::separateIn(*list);
        if (!table) {
            zend_argument_type_error(1, "must be of type array, %s given", zend_zval_value_name(list));
            return;
        }
        (void)table.add(ZVal(*value));  // false only when the next index is taken (PHP_INT_MAX)
    });
}

// zh_tag(array &$rows, int|string $key, mixed $value): int
//
// $rows[$key] = $value on the caller's variable. separateIn() gives the
// variable a table of its own first (a copy when it was shared: with `$copy`,
// with a foreach in progress; through a reference too) and borrows the
// variable's reference, so the edit lands in the variable at count 1 and no
// other holder sees it. Returns the table's count at the edit.
PHP_FUNCTION(zh_tag) {
    zval* rows;
    zend_string* name;
    zend_long index = 0;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_ZVAL(rows)
        Z_PARAM_STR_OR_LONG(name, index)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&]() -> ZVal {
        ZendArray::InPlace table = ZendArray::separateIn(*rows);
        if (!table) {
            zend_argument_type_error(1, "must be of type array, %s given", zend_zval_value_name(rows));
            return ZVal();
        }
        zend_long count = table.refCount();
        (void)withKey(name, index, [&](auto const& k) { return table.insert(k, ZVal(*value)); });  // held once
        return ZVal(count);
    });
}

// zh_try_add(array $array, mixed $value): bool
//
// The mistake the write rule catches: appending to an argument through a
// handle that shares it, without separating first. The caller's variable
// (and the argument slot) hold the table too, so the edit is refused: false,
// and the caller's array, its copies and a foreach over it keep what they
// held. zh_with() shows the right way: separate(), then edit.
PHP_FUNCTION(zh_try_add) {
    HashTable* array;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray shared(array);  // one holder more: the count is at least 2
        return ZVal(shared.add(ZVal(*value)));
    });
}

// zh_kept(mixed $value): array
//
// Appends the value to a table the extension keeps between calls and returns
// the table: each result keeps what it held when it was returned.
PHP_FUNCTION(zh_kept) {
    zval* value;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        if (!kept) {
            kept = ZendArray(0);
        }
        kept.separate();  // earlier results still hold the table
        (void)kept.add(ZVal(*value));
        return ZVal(kept);
    });
}

// zh_with(array $array, int|string $key, mixed $value): array
//
// The array with one more element (or one replaced); the argument is left alone.
PHP_FUNCTION(zh_with) {
    HashTable* array;
    zend_string* name;
    zend_long index = 0;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_STR_OR_LONG(name, index)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray table(array);  // shared with the caller, or with an object for (array)$object
        table.separate();
        (void)withKey(name, index, [&](auto const& k) { return table.insert(k, ZVal(*value)); });
        return ZVal(std::move(table));
    });
}

// zh_assign(mixed &$target, mixed $value): bool
//
// Assigns as PHP does, typed properties bound to the reference included.
PHP_FUNCTION(zh_assign) {
    zval* target;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ZVAL(target)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        // On a TypeError the engine has raised it; the result is then not seen.
        return ZVal(ZVal::tryAssign(*target, ZVal(*value)));
    });
}

// zh_properties(object $object): array
//
// The object's properties by name, read through its property table's
// indirect slots; unset declared properties do not appear.
PHP_FUNCTION(zh_properties) {
    zend_object* object;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ(object)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray properties(object->handlers->get_properties(object));
        ZendArray seen(properties.size());
        for (ZendArray::Entry entry : properties.indirect()) {
            ZVal value = entry.value().deref();
            // Property names go by PHP's key rule, as get_object_vars() gives
            // them ("7" is the key 7); distinct names, so never refused.
            (void)(entry.hasStringKey() ? seen.insert(ZendArray::PhpKey(entry.key), std::move(value))
                                        : seen.insert(entry.index, std::move(value)));
        }
        return ZVal(std::move(seen));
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

// zh_split(string $text, string $separator): array
//
// The pieces between separators, built as a std::vector<std::string> first.
PHP_FUNCTION(zh_split) {
    zend_string* text;
    zend_string* separator;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_STR(text)
        Z_PARAM_STR(separator)
    ZEND_PARSE_PARAMETERS_END();
    if (ZSTR_LEN(separator) == 0) {
        zend_argument_value_error(2, "cannot be empty");
        RETURN_THROWS();
    }
    zhandles::guarded(return_value, [&] {
        std::string_view rest(ZSTR_VAL(text), ZSTR_LEN(text));
        std::string_view by(ZSTR_VAL(separator), ZSTR_LEN(separator));
        std::vector<std::string> pieces;
        for (size_t at; (at = rest.find(by)) != std::string_view::npos; rest.remove_prefix(at + by.size())) {
            pieces.emplace_back(rest.substr(0, at));
        }
        pieces.emplace_back(rest);
        ZendArray list(pieces.size());
        for (std::string const& piece : pieces) {
            (void)list.add(piece);  // appends: never refused
        }
        return ZVal(std::move(list));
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

// zh_module_string(): array
//
// ["name" => the string made at module start-up], the same string on every request.
PHP_FUNCTION(zh_module_string) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [&] {
        ZendArray result(1);
        (void)result.add("name", ZVal(moduleName));  // an interned string: storable in any request's table
        return ZVal(std::move(result));
    });
}

// Argument information, as a stub file would give it.

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_dump, 0, 1, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, level, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_dump_indents, 0, 1, IS_STRING, 0)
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

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_filter_odd, 0, 1, IS_VOID, 0)
    ZEND_ARG_TYPE_INFO(1, numbers, IS_ARRAY, 0)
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

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_get, 0, 1, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_table, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_counts, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_store, 0, 2, _IS_BOOL, 0)
    ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_dump, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_self_cycle, 0, 0, IS_VOID, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, payload, IS_STRING, 0, "\"\"")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_object_vars, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, follow, _IS_BOOL, 0, "true")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_property_count, 0, 1, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_push_ref, 0, 2, IS_VOID, 0)
    ZEND_ARG_TYPE_INFO(1, list, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_tag, 0, 3, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(1, rows, IS_ARRAY, 0)
    ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG | MAY_BE_STRING, NULL)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_try_add, 0, 2, _IS_BOOL, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_kept, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_with, 0, 3, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
    ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG | MAY_BE_STRING, NULL)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_assign, 0, 2, _IS_BOOL, 0)
    ZEND_ARG_TYPE_INFO(1, target, IS_MIXED, 0)
    ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_properties, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_element_kinds, 0, 1, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_split, 0, 2, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, text, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, separator, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_group_by, 0, 2, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, rows, IS_ARRAY, 0)
    ZEND_ARG_TYPE_MASK(0, column, MAY_BE_LONG | MAY_BE_STRING, NULL)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_merge_deep, 0, 2, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, into, IS_ARRAY, 0)
    ZEND_ARG_TYPE_INFO(0, from, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_module_string, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

namespace {

// clang-format off: one entry a line, as the engine writes its tables
zend_function_entry const functions[] = {
    ZEND_FE(zh_dump, arginfo_zh_dump)
    ZEND_FE(zh_dump_indents, arginfo_zh_dump_indents)
    ZEND_FE(zh_build, arginfo_zh_build)
    ZEND_FE(zh_get, arginfo_zh_get)
    ZEND_FE(zh_has, arginfo_zh_has)
    ZEND_FE(zh_remove, arginfo_zh_remove)
    ZEND_FE(zh_walk, arginfo_zh_walk)
    ZEND_FE(zh_sum, arginfo_zh_sum)
    ZEND_FE(zh_filter_odd, arginfo_zh_filter_odd)
    ZEND_FE(zh_key_hashes, arginfo_zh_key_hashes)
    ZEND_FE(zh_str_compare, arginfo_zh_str_compare)
    ZEND_FE(zh_str_find, arginfo_zh_str_find)
    ZEND_FE(zh_str_ends_with, arginfo_zh_str_ends_with)
    ZEND_FE(zh_str_hash, arginfo_zh_str_hash)
    ZEND_FE(zh_as, arginfo_zh_as)
    ZEND_FE(zh_info, arginfo_zh_info)
    ZEND_FE(zh_worked_example, arginfo_zh_worked_example)
    ZEND_FE(zh_startup_get, arginfo_zh_startup_get)
    ZEND_FE(zh_startup_table, arginfo_zh_startup_table)
    ZEND_FE(zh_startup_counts, arginfo_zh_startup_counts)
    ZEND_FE(zh_startup_store, arginfo_zh_startup_store)
    ZEND_FE(zh_startup_dump, arginfo_zh_startup_dump)
    ZEND_FE(zh_self_cycle, arginfo_zh_self_cycle)
    ZEND_FE(zh_object_vars, arginfo_zh_object_vars)
    ZEND_FE(zh_property_count, arginfo_zh_property_count)
    ZEND_FE(zh_push_ref, arginfo_zh_push_ref)
    ZEND_FE(zh_tag, arginfo_zh_tag)
    ZEND_FE(zh_try_add, arginfo_zh_try_add)
    ZEND_FE(zh_kept, arginfo_zh_kept)
    ZEND_FE(zh_with, arginfo_zh_with)
    ZEND_FE(zh_assign, arginfo_zh_assign)
    ZEND_FE(zh_properties, arginfo_zh_properties)
    ZEND_FE(zh_element_kinds, arginfo_zh_element_kinds)
    ZEND_FE(zh_split, arginfo_zh_split)
    ZEND_FE(zh_group_by, arginfo_zh_group_by)
    ZEND_FE(zh_merge_deep, arginfo_zh_merge_deep)
    ZEND_FE(zh_module_string, arginfo_zh_module_string)
    ZEND_FE_END
};
// clang-format on

// RuntimeException, which guarded() throws, belongs to SPL.
// clang-format off: one entry a line, as the engine writes its tables
zend_module_dep const dependencies[] = {
    ZEND_MOD_REQUIRED("spl")
    ZEND_MOD_END
};
// clang-format on

PHP_MINIT_FUNCTION(zhandles_example) {
    // Interned while the engine starts: permanent, so every request may store it.
    moduleName = ZendString::interned("zhandles example");
    return buildStartupTable() ? SUCCESS : FAILURE;
}

PHP_MSHUTDOWN_FUNCTION(zhandles_example) {
    moduleName.release();  // interned: nothing is counted or freed
    freeStartupTable();
    return SUCCESS;
}

PHP_RSHUTDOWN_FUNCTION(zhandles_example) {
    kept.release();  // request memory: it must go before the request's heap does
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
    functions,
    PHP_MINIT(zhandles_example),
    PHP_MSHUTDOWN(zhandles_example),
    nullptr,
    PHP_RSHUTDOWN(zhandles_example),
    PHP_MINFO(zhandles_example),
    PHP_ZHANDLES_EXAMPLE_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

#ifdef COMPILE_DL_ZHANDLES_EXAMPLE
ZEND_GET_MODULE(zhandles_example)
#endif
