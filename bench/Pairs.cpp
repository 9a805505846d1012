// Pairs.cpp - every measured job, written once with the library and once with the raw engine API.
#include "Pairs.h"

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <php.h>
#include <main/php_output.h>
extern "C" {  // the header declares php_var_dump without C linkage for C++
#include <ext/standard/php_var.h>
}
#include <zend_variables.h>

#include <zhandles/zhandles.h>

// Both sides of a pair get the same inputs through members the compiler
// cannot see through: lengths and table sizes are run-time values, as a
// wrapper gets them. Results go through benchmark::DoNotOptimize so that
// neither side's work can be dropped.

namespace bench {
namespace {

using benchmark::DoNotOptimize;

// Operations per batch for the jobs that are one operation each.
constexpr size_t kSingleOps = 10000;

// A job of one operation, measured kSingleOps times per batch.
class Single : public Pair {
public:
    // Subclasses repeat their one operation ops() times inside run(), so the cost of an operation
    // is the batch's cost divided by kSingleOps.
    explicit Single(std::string name) : Pair(std::move(name), kSingleOps) {}
};

// Strings ---------------------------------------------------------------------

class StringNewRelease : public Single {
public:
    // Each round allocates a string, copies 16 bytes into it and frees it again. The new string
    // has a single reference, so the release on the raw side is always the one that frees.
    StringNewRelease() : Single("string/new16+release") {}
    void run(Side side) override {
        char const* text = text_.data();
        size_t len = text_.size();
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZendString s(std::string_view(text, len));
                DoNotOptimize(s.get());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                zend_string* s = zend_string_init(text, len, false);
                DoNotOptimize(s);
                zend_string_release(s);
            }
        }
    }

private:
    std::string text_ = "0123456789abcdef";
};

// Holds one counted request string, as a handle and as the same raw pointer.
class OneString : public Single {
public:
    // Only stores the text. The engine string is made in setUp(), so creating the job takes no
    // request memory for it.
    OneString(std::string name, std::string text) : Single(std::move(name)), text_(std::move(text)) {}
    // handle_ owns the string and raw_ points to the same one without a reference, so neither side
    // gains from a different memory address.
    void setUp() override {
        handle_ = ZendString(std::string_view(text_));
        raw_ = handle_.get();
    }
    // raw_ keeps its old address after this and must not be read until the next setUp() replaces
    // it.
    void tearDown() override { handle_.release(); }

protected:
    std::string text_;
    ZendString handle_;
    zend_string* raw_ = nullptr;
};

// handle_ keeps its own reference throughout, so the raw loop moves the count up by one and down
// again and never reaches the free.
class StringShareDrop : public OneString {
public:
    StringShareDrop() : OneString("string/share+drop", "0123456789abcdef") {}
    void run(Side side) override {
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZendString shared(handle_);
                DoNotOptimize(shared.get());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                zend_string* shared = zend_string_copy(raw_);
                DoNotOptimize(shared);
                zend_string_release(shared);
            }
        }
    }
};

// Two distinct strings with equal 16-byte texts: a comparison reads all of both.
class StringCompare : public OneString {
public:
    // One class serves two jobs: the flag picks the name here and the loop in run().
    explicit StringCompare(bool equality)
        : OneString(equality ? "string/equals" : "string/compare", "0123456789abcdef"), equality_(equality) {}
    void setUp() override {
        OneString::setUp();
        // Has to be a second string built from the text and not another handle on the first one.
        // zend_string_equals answers at once for identical pointers, and no bytes would be
        // compared.
        other_ = ZendString(std::string_view(text_));
        rawOther_ = other_.get();
    }
    void tearDown() override {
        other_.release();
        OneString::tearDown();
    }
    void run(Side side) override {
        if (side == Side::Lib && equality_) {
            // The library's equality is written as a three-way compare tested against 0, while the
            // engine's side uses its dedicated equality call, which checks the lengths before any
            // bytes.
            for (size_t i = 0; i < ops(); ++i) {
                DoNotOptimize(handle_.compare(other_) == 0);
            }
        } else if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                DoNotOptimize(handle_.compare(other_));
            }
        } else if (equality_) {
            for (size_t i = 0; i < ops(); ++i) {
                DoNotOptimize(zend_string_equals(raw_, rawOther_));
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                size_t a = ZSTR_LEN(raw_);
                size_t b = ZSTR_LEN(rawOther_);
                // Compares the common length first and lets the lengths decide a tie. For "abc"
                // and "abcd" memcmp sees three equal bytes and 3 < 4 gives -1; for the two 16-byte
                // texts here the result is 0.
                int r = std::memcmp(ZSTR_VAL(raw_), ZSTR_VAL(rawOther_), a < b ? a : b);
                DoNotOptimize(r != 0 ? r : (a < b ? -1 : (a > b ? 1 : 0)));
            }
        }
    }

private:
    bool equality_;
    ZendString other_;
    zend_string* rawOther_ = nullptr;
};

// A 64-byte text in which the needle's first byte occurs four times before the match.
class StringFind : public OneString {
public:
    // The match starts at offset 56 of 64, so a search has to pass over nearly the whole text
    // before it succeeds.
    StringFind() : OneString("string/find", "the quick brown fox jumps over the lazy dog; then here: needle!!") {}
    void run(Side side) override {
        char const* needle = needle_.data();
        size_t n = needle_.size();
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                DoNotOptimize(handle_.find(std::string_view(needle, n), 0));
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                char const* text = ZSTR_VAL(raw_);
                // zend_memnstr takes the end of the text as a pointer and returns null when there
                // is no match. The next line turns that into an offset or npos, so both sides
                // deliver a size_t.
                char const* hit = zend_memnstr(text, needle, n, text + ZSTR_LEN(raw_));
                DoNotOptimize(hit ? static_cast<size_t>(hit - text) : ZendString::npos);
            }
        }
    }

private:
    std::string needle_ = "needle";
};

// The suffix has 8 bytes and the text 64, so one comparison at offset 56 decides, and it succeeds.
class StringEndsWith : public OneString {
public:
    StringEndsWith()
        : OneString("string/ends_with", "the quick brown fox jumps over the lazy dog; then here: needle!!") {}
    void run(Side side) override {
        char const* suffix = suffix_.data();
        size_t n = suffix_.size();
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                DoNotOptimize(handle_.ends_with(std::string_view(suffix, n)));
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                size_t len = ZSTR_LEN(raw_);
                // The length test must come first: len - n is unsigned and would wrap to a huge
                // offset for a suffix longer than the text.
                DoNotOptimize(n <= len && std::memcmp(ZSTR_VAL(raw_) + (len - n), suffix, n) == 0);
            }
        }
    }

private:
    std::string suffix_ = "needle!!";
};

// The stored hash: computed once in setUp, then read.
class StringHash : public OneString {
public:
    StringHash() : OneString("string/hash", "0123456789abcdef") {}
    void setUp() override {
        OneString::setUp();
        // raw_ is set by OneString::setUp(), so this has to follow it. The hash is stored inside
        // the string, which handle_ shares, so both loops find it ready.
        zend_string_hash_val(raw_);
    }
    void run(Side side) override {
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                DoNotOptimize(handle_.hash());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                DoNotOptimize(ZSTR_HASH(raw_));
            }
        }
    }
};

// Values ----------------------------------------------------------------------

class ValueFromString : public OneString {
public:
    ValueFromString() : OneString("zval/from-string+destroy", "0123456789abcdef") {}
    void run(Side side) override {
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZVal v(handle_);
                // The zval itself is passed on and not its address, on both sides, so the compiler
                // has to produce the full value each time.
                DoNotOptimize(*v.get());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                zval v;
                ZVAL_STR_COPY(&v, raw_);
                DoNotOptimize(v);
                zval_ptr_dtor(&v);
            }
        }
    }
};

// A counted string value: copies add a reference, destruction drops it.
class ValueCopy : public OneString {
public:
    ValueCopy() : OneString("zval/copy+destroy", "0123456789abcdef") {}
    // Order matters: value_ is made from handle_, which OneString::setUp() fills first. tearDown()
    // goes the other way and releases value_ before the handle.
    void setUp() override {
        OneString::setUp();
        value_ = ZVal(handle_);
    }
    void tearDown() override {
        value_.release();
        OneString::tearDown();
    }
    void run(Side side) override {
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZVal copy(value_);
                DoNotOptimize(*copy.get());
            }
        } else {
            zval* source = value_.get();
            for (size_t i = 0; i < ops(); ++i) {
                zval copy;
                // Adds a reference because the value is a counted string; for an integer the same
                // macro would copy only the value and its type. The destructor call below takes
                // the reference back.
                ZVAL_COPY(&copy, source);
                DoNotOptimize(copy);
                zval_ptr_dtor(&copy);
            }
        }
    }

private:
    ZVal value_;
};

// A move out of a value and back: two moves per operation.
class ValueMove : public OneString {
public:
    ValueMove() : OneString("zval/move", "0123456789abcdef") {}
    void setUp() override {
        OneString::setUp();
        value_ = ZVal(handle_);
    }
    void tearDown() override {
        value_.release();
        OneString::tearDown();
    }
    void run(Side side) override {
        // The move back is part of the job: without it the second round would start from a value
        // that has already been moved out.
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZVal moved(std::move(value_));
                DoNotOptimize(*moved.get());
                value_ = std::move(moved);
            }
        } else {
            zval* home = value_.get();
            for (size_t i = 0; i < ops(); ++i) {
                zval moved;
                // Copies value and type without touching the reference count. For a moment both
                // zvals name the same string under one reference, so moved must not be destroyed.
                ZVAL_COPY_VALUE(&moved, home);
                DoNotOptimize(moved);
                ZVAL_COPY_VALUE(home, &moved);
            }
        }
    }

private:
    ZVal value_;
};

// Tables ----------------------------------------------------------------------

class ArrayNewDestroy : public Single {
public:
    ArrayNewDestroy() : Single("array/new8+destroy") {}
    void run(Side side) override {
        // Read from the member at run time, so that the capacity is not a constant the compiler
        // can build into the call.
        size_t hint = hint_;
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZendArray table(hint);
                DoNotOptimize(table.get());
            }
        } else {
            for (size_t i = 0; i < ops(); ++i) {
                // The engine allocates only the table's header here and leaves the element storage
                // until the first insertion. The raw side therefore measures a header's life and
                // not that of eight slots.
                zend_array* table = zend_new_array(static_cast<uint32_t>(hint));
                DoNotOptimize(table);
                zend_array_release(table);
            }
        }
    }

private:
    size_t hint_ = 8;
};

// Shares one empty table. handle_ holds a reference from setUp() to tearDown(), so a drop inside
// the raw loop takes the count from 2 to 1 and does not destroy the table.
class ArrayShareDrop : public Single {
public:
    ArrayShareDrop() : Single("array/share+drop") {}
    void setUp() override {
        handle_ = ZendArray(size_t(8));
        raw_ = handle_.get();
    }
    void tearDown() override { handle_.release(); }
    void run(Side side) override {
        if (side == Side::Lib) {
            for (size_t i = 0; i < ops(); ++i) {
                ZendArray shared(handle_);
                DoNotOptimize(shared.get());
            }
        } else {
            // The array equivalents of zend_string_copy and zend_string_release:
            // immutable tables are not counted, and a drop that is not the last
            // offers the table to the cycle collector, as zval_ptr_dtor does
            // (gc_check_possible_root).
            for (size_t i = 0; i < ops(); ++i) {
                // Does nothing for an immutable table, whose count must not be written. The flag
                // test below skips the drop for the same case, so the count stays balanced.
                GC_TRY_ADDREF(raw_);
                zend_array* shared = raw_;
                DoNotOptimize(shared);
                if (GC_FLAGS(shared) & GC_IMMUTABLE) {
                    continue;
                }
                if (GC_DELREF(shared) == 0) {
                    zend_array_destroy(shared);
                } else if (UNEXPECTED(GC_MAY_LEAK(shared))) {
                    gc_possible_root(reinterpret_cast<zend_refcounted*>(shared));
                }
            }
        }
    }

private:
    ZendArray handle_;
    zend_array* raw_ = nullptr;
};

// Element operations ----------------------------------------------------------

// N keys in four forms: an integer (N distinct numbers in scattered order,
// so that integer keys make a hash table, not a packed one), its text, a
// counted engine string of that text with its hash stored (the raw side's
// string key), and a handle on that same string (the library side's).
struct Keys {
    // Entry i of each of the four vectors describes the same key, so one index selects it in
    // whichever form a job needs.
    explicit Keys(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // For i = 1 this gives 7919, and for i = 127 the product 1005713 wraps to 5710. The
            // modulus is prime and does not divide 7919, so no number repeats while n stays below
            // 1000003.
            numbers.push_back(i * 7919 % 1000003);
            text.push_back("key:" + std::to_string(numbers.back()));
            zend_string* s = zend_string_init(text.back().data(), text.back().size(), false);
            // Computes the hash now and stores it in the string, so jobs with string keys do not
            // pay for hashing in their first batch.
            zend_string_hash_val(s);
            strings.push_back(s);
            handles.emplace_back(s, false);
        }
    }
    // Gives back the reference that zend_string_init returned for each string. The handles are
    // members and are destroyed after this body has run.
    ~Keys() {
        for (zend_string* s : strings) {
            zend_string_release(s);
        }
    }
    // A copy would hold the same raw pointers, and its destructor would release each string a
    // second time.
    Keys(Keys const&) = delete;
    Keys& operator=(Keys const&) = delete;

    size_t size() const { return text.size(); }

    std::vector<size_t> numbers;
    std::vector<std::string> text;
    std::vector<zend_string*> strings;
    std::vector<ZendString> handles;
};

// The form in which an element job passes its keys. It has no effect on Append, which takes no
// key.
enum class Key { Text, String, Int };
enum class Op { Add, Insert, At, Contains, Remove, Append };

char const* keyName(Key k) { return k == Key::Text ? "text" : k == Key::String ? "string" : "int"; }
char const* opName(Op o) {
    switch (o) {
    case Op::Add: return "add";
    case Op::Insert: return "insert";
    case Op::At: return "at";
    case Op::Contains: return "contains";
    case Op::Remove: return "remove";
    case Op::Append: return "append";
    }
    // Reached only for a value outside the enumerators, since every named one returns from the
    // switch.
    return "?";
}

// Fills a table with every key, the value being the key's number; both sides
// read and edit tables filled this way.
template <Key K>
void fill(HashTable* table, Keys const& keys) {
    // With the integer form, key 7919 gets the value 1, because it is the second key. The add
    // calls leave an existing key alone, but the keys are distinct, so the table ends up with
    // exactly keys.size() elements.
    for (size_t i = 0; i < keys.size(); ++i) {
        zval v;
        ZVAL_LONG(&v, static_cast<zend_long>(i));
        if constexpr (K == Key::Text) {
            zend_hash_str_add(table, keys.text[i].data(), keys.text[i].size(), &v);
        } else if constexpr (K == Key::String) {
            zend_hash_add(table, keys.strings[i], &v);
        } else {
            zend_hash_index_add(table, keys.numbers[i], &v);
        }
    }
}

// One element operation over all N keys per batch: the cost per element is
// the batch's divided by N. Edits that need a fresh table (add, append) or a
// full one (remove) get it in prepare(); insert, at and contains work on one
// filled table that both sides share.
template <Key K, Op O>
class ElementPair : public Pair {
public:
    // The base class is initialised before keys_, so keys->size() is read while the parameter
    // still holds the pointer; the move comes afterwards.
    explicit ElementPair(std::shared_ptr<Keys> keys) : Pair(name(keys->size()), keys->size()), keys_(std::move(keys)) {}

    void setUp() override {
        if constexpr (O == Op::Insert || O == Op::At || O == Op::Contains) {
            // The size_t cast selects the capacity constructor. The table starts with no requested
            // capacity and grows while fill() adds the keys.
            lib_ = ZendArray(size_t(0));
            fill<K>(lib_.get(), *keys_);
            // Only borrowed from lib_ in these three jobs, so nothing releases it through raw_.
            raw_ = lib_.get();
        }
    }
    // Releases the shared table of insert, at and contains; raw_ was a borrowed pointer to it and
    // is just cleared. The other jobs have already given their tables back in finish().
    void tearDown() override {
        lib_.release();
        raw_ = nullptr;
    }
    void prepare(Side side) override {
        if constexpr (O == Op::Add || O == Op::Append || O == Op::Remove) {
            // Add and append start from an empty table, so that growing it counts as part of the
            // job. Remove starts from a full one, because each run takes out every key and leaves
            // nothing for the next.
            ZendArray fresh(size_t(0));
            if constexpr (O == Op::Remove) {
                fill<K>(fresh.get(), *keys_);
            }
            if (side == Side::Lib) {
                lib_ = std::move(fresh);
            } else {
                // The handle gives up its reference, which makes raw_ the owner until finish()
                // calls zend_array_release on it.
                raw_ = fresh.detach();
            }
        }
    }
    // Must follow each prepare() with the same side, since the two sides keep their fresh tables
    // in different members.
    void finish(Side side) override {
        if constexpr (O == Op::Add || O == Op::Append || O == Op::Remove) {
            if (side == Side::Lib) {
                lib_.release();
            } else {
                zend_array_release(raw_);
                raw_ = nullptr;
            }
        }
    }

    void run(Side side) override {
        Keys const& keys = *keys_;
        // The constructor passes keys->size() as the number of operations, so i stays inside the
        // vectors of Keys. The operation and key form are chosen at compile time and add no branch
        // to the loops.
        size_t n = ops();
        if (side == Side::Lib) {
            ZendArray& table = lib_;
            for (size_t i = 0; i < n; ++i) {
                if constexpr (O == Op::Add) {
                    DoNotOptimize(table.add(libKey(keys, i), ZVal(i)));
                } else if constexpr (O == Op::Append) {
                    DoNotOptimize(table.add(ZVal(i)));
                } else if constexpr (O == Op::Insert) {
                    // Every key is already present, so this overwrites and the table keeps its
                    // size. The value is i + 1 where fill() stored i: key number 0 goes from 0 to
                    // 1 in the first batch.
                    DoNotOptimize(table.insert(libKey(keys, i), ZVal(i + 1)));
                } else if constexpr (O == Op::At) {
                    ZVal found = table.at(libKey(keys, i));
                    DoNotOptimize(*found.get());
                } else if constexpr (O == Op::Contains) {
                    DoNotOptimize(table.contains(libKey(keys, i)));
                } else {
                    DoNotOptimize(table.remove(libKey(keys, i)));
                }
            }
        } else {
            HashTable* table = raw_;
            for (size_t i = 0; i < n; ++i) {
                if constexpr (O == Op::Add || O == Op::Append || O == Op::Insert) {
                    zval v;
                    ZVAL_LONG(&v, static_cast<zend_long>(O == Op::Insert ? i + 1 : i));
                    DoNotOptimize(rawEdit(table, keys, i, &v));
                } else if constexpr (O == Op::At) {
                    // Does by hand what the library's at() hands back: a value of its own instead
                    // of a pointer into the table. A missing key gives an undefined zval, though
                    // here every key is found.
                    zval* slot = rawFind(table, keys, i);
                    zval found;
                    if (slot != nullptr) {
                        ZVAL_COPY(&found, slot);
                    } else {
                        ZVAL_UNDEF(&found);
                    }
                    DoNotOptimize(found);
                    // The inline form of the destructor tests the type on the spot. The stored
                    // integers are not counted, so the test is all that runs.
                    i_zval_ptr_dtor(&found);
                } else if constexpr (O == Op::Contains) {
                    DoNotOptimize(rawFind(table, keys, i) != nullptr);
                } else {
                    DoNotOptimize(rawDel(table, keys, i) == SUCCESS);
                }
            }
        }
    }

private:
    // Static because it is called while the base class is being built, before this object's
    // members exist. It gives names such as array/add-text/1000, and array/append/1000 without a
    // key form.
    static std::string name(size_t n) {
        std::string op = O == Op::Append ? "append" : std::string(opName(O)) + "-" + keyName(K);
        return "array/" + op + "/" + std::to_string(n);
    }
    // decltype(auto) lets the string form return a reference to the stored handle. Plain auto
    // would return a copy of the handle for every element and charge that to the library. The text
    // view and the number are returned by value.
    static decltype(auto) libKey(Keys const& keys, size_t i) {
        if constexpr (K == Key::Text) {
            return std::string_view(keys.text[i].data(), keys.text[i].size());
        } else if constexpr (K == Key::String) {
            return static_cast<ZendString const&>(keys.handles[i]);
        } else {
            return keys.numbers[i];
        }
    }
    // Append is tested first because it ignores the key. The add calls return null for a key that
    // is present and leave its value; the branches after them serve Insert, where update replaces
    // the value.
    static zval* rawEdit(HashTable* table, Keys const& keys, size_t i, zval* v) {
        if constexpr (O == Op::Append) {
            return zend_hash_next_index_insert(table, v);
        } else if constexpr (O == Op::Add && K == Key::Text) {
            return zend_hash_str_add(table, keys.text[i].data(), keys.text[i].size(), v);
        } else if constexpr (O == Op::Add && K == Key::String) {
            return zend_hash_add(table, keys.strings[i], v);
        } else if constexpr (O == Op::Add) {
            return zend_hash_index_add(table, keys.numbers[i], v);
        } else if constexpr (K == Key::Text) {
            return zend_hash_str_update(table, keys.text[i].data(), keys.text[i].size(), v);
        } else if constexpr (K == Key::String) {
            return zend_hash_update(table, keys.strings[i], v);
        } else {
            return zend_hash_index_update(table, keys.numbers[i], v);
        }
    }
    // The three forms cost different work: text is hashed on every call, a string key brings the
    // hash stored by Keys, and an integer key needs none.
    static zval* rawFind(HashTable* table, Keys const& keys, size_t i) {
        if constexpr (K == Key::Text) {
            return zend_hash_str_find(table, keys.text[i].data(), keys.text[i].size());
        } else if constexpr (K == Key::String) {
            return zend_hash_find(table, keys.strings[i]);
        } else {
            return zend_hash_index_find(table, keys.numbers[i]);
        }
    }
    // Succeeds for every key in this job, because prepare() refilled the table and each key is
    // removed once per run.
    static zend_result rawDel(HashTable* table, Keys const& keys, size_t i) {
        if constexpr (K == Key::Text) {
            return zend_hash_str_del(table, keys.text[i].data(), keys.text[i].size());
        } else if constexpr (K == Key::String) {
            return zend_hash_del(table, keys.strings[i]);
        } else {
            return zend_hash_index_del(table, keys.numbers[i]);
        }
    }

    // Shared by the jobs of one size, so the key strings are built once and freed with the last
    // job that uses them.
    std::shared_ptr<Keys> keys_;
    ZendArray lib_;
    // Borrowed from lib_ for insert, at and contains, but an owned table between prepare() and
    // finish() for add, append and remove.
    HashTable* raw_ = nullptr;
};

// Iteration -------------------------------------------------------------------

// A walk that reads every element's key and value, over a packed list of N
// integers or a hash table of N text keys, with every tenth slot a hole.
// Both sides walk the same table. The library walks with forEach or
// forEachReverse (walk/, walk-reverse/) or with a range-for (range-for/),
// the engine with ZEND_HASH_FOREACH_KEY_VAL or its reverse. walk-stop/ is a
// search: each element is also compared with the last one's value, where
// the walk stops (a visitor that returns false; a break in the engine's
// loop).
enum class Walk { Forward, Reverse, RangeFor, ForwardStop };

class WalkPair : public Pair {
public:
    // Builds names such as walk-stop/hash/1000. The number of operations is the number of slots
    // filled, holes included: with 1000 keys a walk meets 900 live elements.
    WalkPair(std::shared_ptr<Keys> keys, bool packed, Walk how)
        : Pair(std::string(how == Walk::Forward       ? "walk/"
                           : how == Walk::Reverse     ? "walk-reverse/"
                           : how == Walk::ForwardStop ? "walk-stop/"
                                                      : "range-for/") +
                   (packed ? "packed/" : "hash/") + std::to_string(keys->size()),
               keys->size()),
          keys_(std::move(keys)), packed_(packed), how_(how) {}
    void setUp() override {
        table_ = ZendArray(size_t(0));
        if (packed_) {
            // Inserting at the next free index gives the keys 0 to N - 1 in order, which keeps the
            // table packed.
            for (size_t i = 0; i < keys_->size(); ++i) {
                zval v;
                ZVAL_LONG(&v, static_cast<zend_long>(i));
                zend_hash_next_index_insert(table_.get(), &v);
            }
        } else {
            fill<Key::Text>(table_.get(), *keys_);
        }
        // Removes elements 0, 10, 20 and so on, so every walk has to step over empty slots. For
        // 1000 keys that makes 100 holes.
        for (size_t i = 0; i < keys_->size(); i += 10) {
            if (packed_) {
                zend_hash_index_del(table_.get(), i);  // a packed table keeps its holes
            } else {
                zend_hash_str_del(table_.get(), keys_->text[i].data(), keys_->text[i].size());
            }
        }
        zval* last;
        // Starts from the end and leaves after one element, so stop_ gets the last live value: 999
        // for 1000 keys, as 999 is not a multiple of 10. The values are distinct, so a walk-stop
        // job meets it only at the very end.
        ZEND_HASH_REVERSE_FOREACH_VAL(table_.get(), last) {
            stop_ = Z_LVAL_P(last);
            break;
        }
        ZEND_HASH_FOREACH_END();
    }
    void tearDown() override { table_.release(); }
    void run(Side side) override {
        // Unsigned, so that an overflow would wrap and stay well defined.
        zend_ulong sum = 0;
        // Uses the key's length for a text key and the index otherwise, so both parts of the entry
        // are read. Packed slot 11 adds 11 + 11 = 22; the hash element with value 1 has the key
        // "key:7919" and adds 1 + 8 = 9.
        auto add = [&sum](ZendArray::Entry e) {
            sum += static_cast<zend_ulong>(Z_LVAL_P(e.val)) + (e.key ? ZSTR_LEN(e.key) : e.index);
        };
        if (side == Side::Lib && how_ == Walk::Forward) {
            table_.forEach(add);
        } else if (side == Side::Lib && how_ == Walk::Reverse) {
            table_.forEachReverse(add);
        } else if (side == Side::Lib && how_ == Walk::ForwardStop) {
            table_.forEach([&](ZendArray::Entry e) {
                // Counts the element before testing it, so the last one is part of the sum, as in
                // the engine's loop, which also adds before it breaks.
                add(e);
                return Z_LVAL_P(e.val) != stop_;  // false: the walk ends here
            });
        } else if (side == Side::Lib) {
            for (ZendArray::Entry e : table_) {
                add(e);
            }
        } else {
            zend_ulong h;
            zend_string* key;
            zval* val;
            if (how_ == Walk::Reverse) {
                ZEND_HASH_REVERSE_FOREACH_KEY_VAL(table_.get(), h, key, val) {
                    sum += static_cast<zend_ulong>(Z_LVAL_P(val)) + (key ? ZSTR_LEN(key) : h);
                }
                ZEND_HASH_FOREACH_END();
            } else if (how_ == Walk::ForwardStop) {
                ZEND_HASH_FOREACH_KEY_VAL(table_.get(), h, key, val) {
                    sum += static_cast<zend_ulong>(Z_LVAL_P(val)) + (key ? ZSTR_LEN(key) : h);
                    if (Z_LVAL_P(val) == stop_) {
                        break;
                    }
                }
                ZEND_HASH_FOREACH_END();
            } else {
                // Serves both Forward and RangeFor: the engine has one forward loop, and the two
                // library forms are measured against it.
                ZEND_HASH_FOREACH_KEY_VAL(table_.get(), h, key, val) {
                    sum += static_cast<zend_ulong>(Z_LVAL_P(val)) + (key ? ZSTR_LEN(key) : h);
                }
                ZEND_HASH_FOREACH_END();
            }
        }
        DoNotOptimize(sum);
    }

private:
    std::shared_ptr<Keys> keys_;
    bool packed_;
    Walk how_;
    ZendArray table_;
    zend_long stop_ = 0;  // the last element's value
};

// Dump ------------------------------------------------------------------------

// A table of 20,000 records, 200,000 elements in all: each record is a hash
// table of an integer, a counted string, a double, a boolean, a packed list
// of three shared strings and a null or integer, under string keys. The
// library dumps it to a std::ostringstream, the engine var_dumps it into an
// output buffer; each side's throughput is its own output's bytes per second.
class DumpPair : public Pair {
public:
    // One operation is a dump of the whole table, so the per-element cost is not shown directly;
    // bytes() supplies the size for a throughput figure.
    DumpPair() : Pair("dump/mixed-200k", 1) {}
    size_t bytes(Side side) const override { return side == Side::Lib ? libBytes_ : rawBytes_; }

    void setUp() override {
        // Each record counts as ten elements: its own entry in the top table, six fields and three
        // tags. 20,000 times ten makes the 200,000 of the job's name.
        constexpr size_t records = 20000;
        zend_string* tags[] = {zend_string_init("red", 3, false), zend_string_init("green", 5, false),
                               zend_string_init("blue", 4, false)};
        zend_array* top = zend_new_array(records);
        for (size_t i = 0; i < records; ++i) {
            zend_array* record = zend_new_array(8);
            // Reused for every field. Adding to a table moves the zval's bits in without a new
            // reference, so a fresh string or list then belongs to the table and v can be
            // overwritten without being destroyed.
            zval v;
            ZVAL_LONG(&v, static_cast<zend_long>(i));
            zend_hash_str_add(record, "id", 2, &v);
            std::string name = "name-" + std::to_string(i);
            ZVAL_STR(&v, zend_string_init(name.data(), name.size(), false));
            zend_hash_str_add(record, "name", 4, &v);
            // Record 3 gets the score 2.375, an inactive flag because 3 is a multiple of 3, and
            // the parent 2. Even records have a null parent, so i - 1 is computed only for odd i
            // and cannot fall below zero.
            ZVAL_DOUBLE(&v, static_cast<double>(i) * 0.75 + 0.125);
            zend_hash_str_add(record, "score", 5, &v);
            ZVAL_BOOL(&v, i % 3 != 0);
            zend_hash_str_add(record, "active", 6, &v);
            zend_array* list = zend_new_array(3);
            for (zend_string* tag : tags) {
                // Here a reference is added, because the same three strings go into every record's
                // list.
                ZVAL_STR_COPY(&v, tag);
                zend_hash_next_index_insert(list, &v);
            }
            ZVAL_ARR(&v, list);
            zend_hash_str_add(record, "tags", 4, &v);
            if (i % 2 == 0) {
                ZVAL_NULL(&v);
            } else {
                ZVAL_LONG(&v, static_cast<zend_long>(i - 1));
            }
            zend_hash_str_add(record, "parent", 6, &v);
            std::string key = "user:" + std::to_string(i);
            ZVAL_ARR(&v, record);
            zend_hash_str_add(top, key.data(), key.size(), &v);
        }
        // Drops the references from creation. The lists hold their own, so the strings live as
        // long as the table does.
        for (zend_string* tag : tags) {
            zend_string_release(tag);
        }
        table_ = top;
        zend_array_release(top);  // the handle holds the table now
        // One run of each side sets libBytes_ and rawBytes_, so bytes() has an answer before the
        // first measured batch.
        run(Side::Lib);
        run(Side::Raw);
    }
    void tearDown() override { table_.release(); }
    void prepare(Side side) override {
        if (side == Side::Lib) {
            // Empties the stream before each library run. Otherwise the text of all runs would
            // pile up and tellp() in run() would report their total. clear() resets the error
            // flags, which str() leaves as they are.
            out_.str(std::string());
            out_.clear();
        }
    }
    void run(Side side) override {
        if (side == Side::Lib) {
            table_.dump(out_, 0);
            libBytes_ = static_cast<size_t>(out_.tellp());
        } else {
            zval value;
            // Wraps the table without adding a reference, so value must not be destroyed here.
            ZVAL_ARR(&value, table_.get());
            // php_var_dump writes to PHP's output, so a buffer is opened first to catch the text
            // in memory. Its length has to be read before the discard, which throws the text away
            // unprinted.
            php_output_start_default();
            php_var_dump(&value, 1);
            zval length;
            php_output_get_length(&length);
            rawBytes_ = static_cast<size_t>(Z_LVAL(length));
            php_output_discard();
        }
    }

private:
    ZendArray table_;
    std::ostringstream out_;
    size_t libBytes_ = 0;
    size_t rawBytes_ = 0;
};

// Adds one operation in all three key forms, on one shared set of keys.
template <Op O>
void addElementPairs(std::vector<std::unique_ptr<Pair>>& pairs, std::shared_ptr<Keys> const& keys) {
    pairs.push_back(std::make_unique<ElementPair<Key::Text, O>>(keys));
    pairs.push_back(std::make_unique<ElementPair<Key::String, O>>(keys));
    pairs.push_back(std::make_unique<ElementPair<Key::Int, O>>(keys));
}

}  // namespace

void addPhpKeyPairs(std::vector<std::unique_ptr<Pair>>& pairs);  // the PHP-key block at the end of this file
void addDirectFormPairs(std::vector<std::unique_ptr<Pair>>& pairs);  // DirectPairs.cpp
void addObjectPairs(std::vector<std::unique_ptr<Pair>>& pairs);  // ObjectPairs.cpp

// Needs an active PHP request: Keys allocates its strings in request memory as soon as it is
// built. For the same reason the returned jobs, which keep those keys alive, have to be destroyed
// before the request ends.
std::vector<std::unique_ptr<Pair>> makePairs() {
    std::vector<std::unique_ptr<Pair>> pairs;
    pairs.push_back(std::make_unique<StringNewRelease>());
    pairs.push_back(std::make_unique<StringShareDrop>());
    pairs.push_back(std::make_unique<StringCompare>(false));
    pairs.push_back(std::make_unique<StringCompare>(true));
    pairs.push_back(std::make_unique<StringFind>());
    pairs.push_back(std::make_unique<StringEndsWith>());
    pairs.push_back(std::make_unique<StringHash>());
    pairs.push_back(std::make_unique<ValueFromString>());
    pairs.push_back(std::make_unique<ValueCopy>());
    pairs.push_back(std::make_unique<ValueMove>());
    pairs.push_back(std::make_unique<ArrayNewDestroy>());
    pairs.push_back(std::make_unique<ArrayShareDrop>());
    // Builds 16 jobs per size, all on the same Keys: five operations in three key forms, and
    // append once, since it uses no key.
    for (size_t n : {size_t(1000), size_t(100000)}) {
        auto keys = std::make_shared<Keys>(n);
        addElementPairs<Op::Add>(pairs, keys);
        pairs.push_back(std::make_unique<ElementPair<Key::Int, Op::Append>>(keys));
        addElementPairs<Op::Insert>(pairs, keys);
        addElementPairs<Op::At>(pairs, keys);
        addElementPairs<Op::Contains>(pairs, keys);
        addElementPairs<Op::Remove>(pairs, keys);
    }
    for (size_t n : {size_t(1000), size_t(100000)}) {
        auto keys = std::make_shared<Keys>(n);
        // Each way of walking is paired with a packed and a hash table, eight jobs per size. Every
        // job builds and holes its own table in setUp(); only the keys are shared.
        for (Walk how : {Walk::Forward, Walk::Reverse, Walk::RangeFor, Walk::ForwardStop}) {
            pairs.push_back(std::make_unique<WalkPair>(keys, true, how));
            pairs.push_back(std::make_unique<WalkPair>(keys, false, how));
        }
    }
    pairs.push_back(std::make_unique<DumpPair>());
    addPhpKeyPairs(pairs);
    addDirectFormPairs(pairs);
    addObjectPairs(pairs);
    return pairs;
}

}  // namespace bench

// PHP keys ----------------------------------------------------------------------
//
// The PHP-key forms (ZendArray::PhpKey) against the engine's symbol-table
// calls for the same job: text keys of which every other one is a canonical
// integer ("1234") and the rest plain text ("k1235"), as keys from scripts come.

namespace bench {
namespace {

struct PhpKeys {
    explicit PhpKeys(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // The first keys are "0", "k1", "14" and "k3". Multiples of 7 printed by to_string
            // have no sign or leading zero, so PHP turns them into integer keys, while the leading
            // k keeps the others as text.
            text.push_back(i % 2 ? "k" + std::to_string(i) : std::to_string(i * 7));
        }
    }
    size_t size() const { return text.size(); }
    std::vector<std::string> text;
};

enum class PhpKeyOp { Add, At, Contains };

template <PhpKeyOp O>
class PhpKeyPair : public Pair {
public:
    explicit PhpKeyPair(std::shared_ptr<PhpKeys> keys)
        : Pair(name(keys->size()), keys->size()), keys_(std::move(keys)) {}

    void setUp() override {
        // At and contains read one filled table from both sides, with raw_ borrowed from lib_. Add
        // gets an empty table for every run in prepare() instead.
        if constexpr (O != PhpKeyOp::Add) {
            lib_ = ZendArray(size_t(0));
            fillTable(lib_.get());
            raw_ = lib_.get();
        }
    }
    void tearDown() override {
        lib_.release();
        raw_ = nullptr;
    }
    void prepare(Side side) override {
        if constexpr (O == PhpKeyOp::Add) {
            if (side == Side::Lib) {
                lib_ = ZendArray(size_t(0));
            } else {
                // Owned by raw_ alone; finish() releases it for the same side.
                raw_ = zend_new_array(0);
            }
        }
    }
    void finish(Side side) override {
        if constexpr (O == PhpKeyOp::Add) {
            if (side == Side::Lib) {
                lib_.release();
            } else {
                zend_array_release(raw_);
                raw_ = nullptr;
            }
        }
    }

    void run(Side side) override {
        if (side == Side::Lib) {
            runLib();
        } else {
            runRaw();
        }
    }

private:
    // Each side in a function of its own, so that neither side's code shapes
    // the other's.
    [[gnu::noinline]] void runLib() {
        std::vector<std::string> const& text = keys_->text;
        size_t n = ops();
        {
            ZendArray& table = lib_;
            for (size_t i = 0; i < n; ++i) {
                // Built inside the loop, so that deciding between integer and text is part of the
                // library's cost, as it is inside each of the engine's symbol-table calls.
                ZendArray::PhpKey key(std::string_view(text[i].data(), text[i].size()));
                if constexpr (O == PhpKeyOp::Add) {
                    DoNotOptimize(table.add(key, ZVal(i)));
                } else if constexpr (O == PhpKeyOp::At) {
                    ZVal found = table.at(key);
                    DoNotOptimize(*found.get());
                } else {
                    DoNotOptimize(table.contains(key));
                }
            }
        }
    }
    [[gnu::noinline]] void runRaw() {
        std::vector<std::string> const& text = keys_->text;
        size_t n = ops();
        {
            HashTable* table = raw_;
            for (size_t i = 0; i < n; ++i) {
                char const* key = text[i].data();
                size_t len = text[i].size();
                if constexpr (O == PhpKeyOp::Add) {
                    // The engine has no symbol-table add: the rule, then the add of that form.
                    zval v;
                    ZVAL_LONG(&v, static_cast<zend_long>(i));
                    zend_ulong index;
                    // index is written only when the macro finds a canonical integer, and only
                    // that branch reads it. "14" is added under the integer 14, while "k1" goes in
                    // as text.
                    DoNotOptimize(ZEND_HANDLE_NUMERIC_STR(key, len, index) ? zend_hash_index_add(table, index, &v)
                                                                           : zend_hash_str_add(table, key, len, &v));
                } else if constexpr (O == PhpKeyOp::At) {
                    // Applies the same rule before searching, so "14" is looked up as the integer
                    // 14. A plain zend_hash_str_find would miss that element.
                    zval* slot = zend_symtable_str_find(table, key, len);
                    zval found;
                    if (slot != nullptr) {
                        // Takes a counted copy, to match the owned value that the library's at()
                        // returns, and destroys it below.
                        ZVAL_COPY(&found, slot);
                    } else {
                        ZVAL_UNDEF(&found);
                    }
                    DoNotOptimize(found);
                    i_zval_ptr_dtor(&found);
                } else {
                    DoNotOptimize(zend_symtable_str_exists(table, key, len));
                }
            }
        }
    }

    // Gives names such as array/at-phpkey/1000, which keeps these jobs apart from the plain key
    // forms of the same operation.
    static std::string name(size_t n) {
        char const* op = O == PhpKeyOp::Add ? "add" : O == PhpKeyOp::At ? "at" : "contains";
        return std::string("array/") + op + "-phpkey/" + std::to_string(n);
    }
    // Stores through the symbol-table call, so that integer-like keys are filed as integers. Both
    // sides convert their keys when they search and would not find such a key stored as text.
    void fillTable(HashTable* table) const {
        for (size_t i = 0; i < keys_->size(); ++i) {
            zval v;
            ZVAL_LONG(&v, static_cast<zend_long>(i));
            zend_symtable_str_update(table, keys_->text[i].data(), keys_->text[i].size(), &v);
        }
    }

    std::shared_ptr<PhpKeys> keys_;
    ZendArray lib_;
    HashTable* raw_ = nullptr;
};

}  // namespace

// Stands outside the unnamed namespace so that it matches the declaration makePairs() calls. The
// three jobs of one size share one set of keys.
void addPhpKeyPairs(std::vector<std::unique_ptr<Pair>>& pairs) {
    for (size_t n : {size_t(1000), size_t(100000)}) {
        auto keys = std::make_shared<PhpKeys>(n);
        pairs.push_back(std::make_unique<PhpKeyPair<PhpKeyOp::Add>>(keys));
        pairs.push_back(std::make_unique<PhpKeyPair<PhpKeyOp::At>>(keys));
        pairs.push_back(std::make_unique<PhpKeyPair<PhpKeyOp::Contains>>(keys));
    }
}

}  // namespace bench
