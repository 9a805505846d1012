// probe.cpp - zhandles_probe: the functions the fault and semantics tests drive the library through.
//
// Each one exercises a single rule of the library against the running engine
// (start-up data, cycles, property tables, separation, typed references, the
// write rule); the tests in tests/ call them beside the example extension's
// zh_dump() and zh_info(), which they use to look at the results.
#ifdef HAVE_CONFIG_H
#  include "config.h"
#endif

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <php.h>
#include <ext/standard/info.h>

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

// The argument information and the function table, generated from
// zhandles_probe.stub.php by the engine's gen_stub.php (tools/arginfo).
#include "zhandles_probe_arginfo.h"

#define PHP_ZHANDLES_PROBE_VERSION "0.1.0"

// The engine names a value in its type errors with zend_zval_value_name()
// from 8.3 on ("true", a class name); 8.2 has only the type's name.
#if PHP_VERSION_ID < 80300
#  define zend_zval_value_name zend_zval_type_name
#endif

// As in the example extension: arguments are parsed with the engine's ZPP
// macros, bodies run through zhandles::guarded(), no count is changed by hand.

namespace {

// A key as a function takes it from PHP (int|string): a string goes by PHP's
// array-key rule ("5" is the integer key 5, as $array["5"] reads it).
template <class Use>
auto withKey(zend_string* name, zend_long index, Use&& use) {
    return name ? use(ZendArray::PhpKey(name)) : use(index);
}

// The deepest level zh_dump() takes, the example's bound.
constexpr zend_long maxDumpLevel = 1000;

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

// A start-up table that holds a persistent table: made by
// ZendArray::persistent, whose element destructor frees nested tables. The
// start-up table above, made with ZVAL_INTERNAL_PTR_DTOR, refuses one (its
// destructor would end the process with a fatal error at shutdown).
ZendArray startupConfig;
bool flatTableRefusedNested = false;

bool buildStartupConfig() {
    flatTableRefusedNested = !startupTable.add("nested", ZVal(ZendArray::persistent(1)));
    ZendArray list = ZendArray::persistent(2);
    startupConfig = ZendArray::persistent(2);
    return list.add(ZVal(persistentText("first"))) && list.add(ZVal(2)) &&
           startupConfig.add("list", ZVal(std::move(list))) &&
           startupConfig.add("name", ZVal(persistentText("config")));
}

// Called from the module shutdown: the handle's reference is the last one,
// and its release frees the table with zend_hash_destroy() (the element
// destructor frees the persistent strings) and pefree(..., 1).
void freeStartupTable() {
    startupTable.release();
    startupConfig.release();  // and the nested table through its destructor
}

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

// zh_startup_nested(): array
//
// Whether the start-up table made with ZVAL_INTERNAL_PTR_DTOR refused a
// nested persistent table, and the start-up table that holds one, as a
// script receives it (a request copy, nested table included).
PHP_FUNCTION(zh_startup_nested) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [&] {
        ZendArray result(2);
        if (!result.add("flat table refused it", ZVal(flatTableRefusedNested)) ||
            !result.add("config", ZVal(startupConfig.dup()))) {  // a request copy
            throw std::runtime_error("not stored");
        }
        return result;
    });
}

// zh_startup_into(): array
//
// Start-up data stored into a request table during a request, through the
// edits as an extension writes them: each element is the request copy the
// engine's ZVAL_COPY_OR_DUP would give (a new request string; a request table
// with its persistent strings and its nested table copied), the interned
// string as it is. Gives [whether every edit stored, the table].
PHP_FUNCTION(zh_startup_into) {
    ZEND_PARSE_PARAMETERS_NONE();
    zhandles::guarded(return_value, [&] {
        BorrowedArray startup = startupTable.borrow();
        ZendArray into(4);
        bool stored = into.add("greeting", startupTable.at("greeting"))  // owned: at() shares
                      && into.insert(ZendArray::PhpKey("function"), startup.at("function"))  // borrowed
                      && into.slot("config").assign(ZVal(startupConfig))  // the table that holds a table
                      && into.nested("list").add(startup.at("greeting"));  // $into['list'][] = ...
        ZendArray result(2);
        if (!result.add(ZVal(stored)) || !result.add(ZVal(std::move(into)))) {
            throw std::runtime_error("not stored");
        }
        return result;
    });
}

// zh_request_persistent(array $values): array
//
// Stores the values in a persistent table made during the request (this
// thread's own): strings as persistent copies, a nested persistent list,
// everything else as it comes (request tables and objects are refused).
// Gives what each edit answered and a request copy of the table; the table
// goes with its handle, freed with free().
PHP_FUNCTION(zh_request_persistent) {
    HashTable* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(values)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray table = ZendArray::persistent(8);
        ZendArray answers(zend_hash_num_elements(values) + 1);
        bool stored = true;
        BorrowedArray(values).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value();
            ZVal kept = value.isString() ? ZVal(ZendString::persistent(value.asString().view())) : value.share();
            stored = answers.add(ZVal(table.add(std::move(kept)))) && stored;
        });
        ZendArray list = ZendArray::persistent(1);
        stored = list.add(ZVal(ZendString::persistent("nested"))) && stored;
        stored = answers.add(ZVal(table.add(ZVal(std::move(list))))) && stored;
        ZendArray result(2);
        if (!stored || !result.add("stored", ZVal(std::move(answers))) || !result.add("table", ZVal(table.dup()))) {
            throw std::runtime_error("not stored");
        }
        return result;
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

// zh_global_sum(): int
//
// The sum of the integer globals, read through a handle on the global symbol
// table (compiled variables of the main script are indirect slots into it).
// The handle shares the table and drops it again; the engine never counts or
// offers that table, and neither does the handle's drop.
PHP_FUNCTION(zh_global_sum) {
    ZEND_PARSE_PARAMETERS_NONE();
    ZendArray globals(&EG(symbol_table));
    zend_long sum = 0;
    for (ZendArray::Entry entry : globals.indirect()) {
        BorrowedValue value = BorrowedValue(entry).deref();
        if (value.isLong()) {
            sum += value.asLong();
        }
    }
    RETURN_LONG(sum);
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

namespace {

// RuntimeException, which guarded() throws, belongs to SPL.
// clang-format off: one entry a line, as the engine writes its tables
zend_module_dep const dependencies[] = {
    ZEND_MOD_REQUIRED("spl")
    ZEND_MOD_END
};
// clang-format on

PHP_MINIT_FUNCTION(zhandles_probe) {
    // Interned while the engine starts: permanent, so every request may store it.
    moduleName = ZendString::interned("zhandles probe");
    return buildStartupTable() && buildStartupConfig() ? SUCCESS : FAILURE;
}

PHP_MSHUTDOWN_FUNCTION(zhandles_probe) {
    moduleName.release();  // interned: nothing is counted or freed
    freeStartupTable();
    return SUCCESS;
}

PHP_RINIT_FUNCTION(zhandles_probe) {
#if defined(ZTS) && defined(COMPILE_DL_ZHANDLES_PROBE)
    ZEND_TSRMLS_CACHE_UPDATE();
#endif
    return SUCCESS;
}

PHP_RSHUTDOWN_FUNCTION(zhandles_probe) {
    kept.release();  // request memory: it must go before the request's heap does
    return SUCCESS;
}

PHP_MINFO_FUNCTION(zhandles_probe) {
    php_info_print_table_start();
    php_info_print_table_row(2, "zhandles probe", "enabled");
    php_info_print_table_row(2, "Version", PHP_ZHANDLES_PROBE_VERSION);
    php_info_print_table_end();
}

}  // namespace

zend_module_entry zhandles_probe_module_entry = {
    STANDARD_MODULE_HEADER_EX,
    nullptr,
    dependencies,
    "zhandles_probe",
    ext_functions,
    PHP_MINIT(zhandles_probe),
    PHP_MSHUTDOWN(zhandles_probe),
    PHP_RINIT(zhandles_probe),
    PHP_RSHUTDOWN(zhandles_probe),
    PHP_MINFO(zhandles_probe),
    PHP_ZHANDLES_PROBE_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

#ifdef COMPILE_DL_ZHANDLES_PROBE
#  ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#  endif
ZEND_GET_MODULE(zhandles_probe)
#endif
