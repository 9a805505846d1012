// DirectPairs.cpp - the engine's direct forms (find-or-insert, add-new, a table's own key, the slot's
// nested writer, start-up data stored as a request copy), each beside the raw engine code for the job.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <php.h>
#include <zend_variables.h>

#include <zhandles/zhandles.h>

#include "Pairs.h"

namespace bench {
namespace {

using benchmark::DoNotOptimize;

// N distinct request-string keys (hashed, as a table's keys are) and N integer keys.
struct Keys {
    explicit Keys(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Distinct while n is at most 1000003, a prime: i = 1 gives 7919, and i = 127 is the
            // first to wrap, 1005713 % 1000003 = 5710. The string keys are built from these
            // numbers, so they are distinct too.
            numbers.push_back(i * 7919 % 1000003);
            std::string text = "key:" + std::to_string(numbers.back());
            zend_string* s = zend_string_init(text.data(), text.size(), false);
            // The hash is stored in the string itself, so neither side pays for computing it
            // inside a timed loop.
            zend_string_hash_val(s);
            strings.push_back(s);
            handles.emplace_back(s, false);
        }
    }
    ~Keys() {
        // Members are destroyed only after this body, so without the clear the handles would still
        // point at the strings while the loop gives them up.
        handles.clear();
        for (zend_string* s : strings) {
            zend_string_release(s);
        }
    }
    // A copy would hold the same raw string pointers without references of its own, and both
    // destructors would release them.
    Keys(Keys const&) = delete;
    Keys& operator=(Keys const&) = delete;
    size_t size() const { return strings.size(); }

    // The three vectors run in parallel: entry i of each stands for the same key, as the number,
    // the engine string and the library handle.
    std::vector<size_t> numbers;
    std::vector<zend_string*> strings;
    std::vector<ZendString> handles;
};

}  // namespace
}  // namespace bench

// slot(key) (find-or-insert), addNew, a table's own key (entry.tableKey()),
// the slot's nested writer and start-up data stored as a request copy, each
// against the engine calls a careful extension author writes for the job:
// zend_hash_lookup, zend_hash_add_new, the key's own family, a lookup with
// SEPARATE_ARRAY, ZVAL_COPY_OR_DUP.

namespace bench {
namespace {

// Each operation is told apart by `if constexpr` in prepare(), runLib() and runRaw(), and by a
// case in name(). The last else of both run functions is AddStartUp's, so a new operation without
// a branch of its own would be compiled as that one.
enum class DirectOp {
    SlotString,
    SlotInt,
    AddNewString,
    AddNewInt,
    InsertTableKey,
    AtTableKey,
    SlotNested,
    AddStartUp,
    AppendNew,
    ListFill,
    ListFillCopies
};

// The operation is a template argument, so the timed loops carry no test of which one runs. For
// each side prepare() must come before run() and finish() after it; setUp() and tearDown() enclose
// them, as AddStartUp's runs read the string made there.
template <DirectOp O>
class DirectPair : public Pair {
public:
    // The base is initialised before keys_, so `keys` is still whole when its size is read; the
    // body has to use keys_, because the parameter has been moved from by then.
    explicit DirectPair(std::shared_ptr<Keys> keys) : Pair(name(keys->size()), keys->size()), keys_(std::move(keys)) {
        // With the shared keys, i = 0 gives {nullptr, 0}, i = 1 gives the string "key:7919" and i
        // = 2 the index 15838. A null key is what marks an index.
        for (size_t i = 0; i < keys_->size(); ++i) {
            // Keys as another table stores them: every other one an index.
            tableKeys_.push_back(i % 2 ? ZendArray::TableKey{keys_->strings[i], 0}
                                       : ZendArray::TableKey{nullptr, keys_->numbers[i]});
        }
    }

    void setUp() override {
        if constexpr (O == DirectOp::AddStartUp) {
            // A persistent string without GC_PERSISTENT_LOCAL, as a module makes one at start-up.
            startUp_ = zend_string_init("made at module start-up", 23, true);
        }
    }
    void tearDown() override {
        if (startUp_ != nullptr) {
            // pefree ignores the reference count, so no table may still hold this very string; the
            // runs store request copies of it. The 1 matches the persistent allocation in setUp().
            pefree(startUp_, 1);
            startUp_ = nullptr;
        }
    }
    // Builds the table that the operation expects to find. The slot, insert and at forms get every
    // key already present with the value i (SlotNested an empty array each), so they measure hits;
    // the add-new forms, AddStartUp and the list fills start from an empty table.
    void prepare(Side side) override {
        ZendArray fresh(size_t(0));
        Keys const& keys = *keys_;
        for (size_t i = 0; i < keys.size(); ++i) {
            zval v;
            if constexpr (O == DirectOp::SlotNested) {
                ZVAL_ARR(&v, zend_new_array(0));
            } else {
                ZVAL_LONG(&v, static_cast<zend_long>(i));
            }
            if constexpr (O == DirectOp::SlotString || O == DirectOp::SlotNested) {
                zend_hash_add(fresh.get(), keys.strings[i], &v);
            } else if constexpr (O == DirectOp::SlotInt) {
                zend_hash_index_add(fresh.get(), keys.numbers[i], &v);
            } else if constexpr (O == DirectOp::InsertTableKey || O == DirectOp::AtTableKey) {
                ZendArray::TableKey k = tableKeys_[i];
                // The add succeeds for each key because the keys are distinct.
                k.key != nullptr ? zend_hash_add(fresh.get(), k.key, &v)
                                 : zend_hash_index_add(fresh.get(), k.index, &v);
            }
        }
        if constexpr (O == DirectOp::AppendNew) {
            // A hash table (one string key), where the append's lookup of the next key is made.
            zval v;
            ZVAL_LONG(&v, 0);
            // A string key does not move the next free index, so the appends that follow still get
            // 0, 1, 2 and so on.
            zend_hash_add(fresh.get(), keys.strings[0], &v);
        }
        if (side == Side::Lib) {
            lib_ = std::move(fresh);
        } else {
            // detach() hands the table over to raw_, so finish() has to release it by hand.
            raw_ = fresh.detach();
        }
    }
    // For the list fills this releases the list that run() put in the place of the prepared table.
    void finish(Side side) override {
        if (side == Side::Lib) {
            lib_.release();
        } else {
            zend_array_release(raw_);
            raw_ = nullptr;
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
    // Kept out of line, as runRaw() is, so that each side stays a function of its own.
    [[gnu::noinline]] void runLib() {
        Keys const& keys = *keys_;
        size_t n = ops();
        ZendArray& table = lib_;
        ZendString startUp(startUp_, false);  // shared: held without a reference, start-up data
        for (size_t i = 0; i < n; ++i) {
            if constexpr (O == DirectOp::SlotString || O == DirectOp::SlotInt) {
                ZendArray::Slot count =
                    O == DirectOp::SlotString ? table.slot(keys.handles[i]) : table.slot(keys.numbers[i]);
                // After prepare() key i holds the integer i, so this branch is taken and a first
                // run leaves i + 1. The else is for a slot that was just inserted as null.
                if (count.value().isLong()) {
                    ++Z_LVAL_P(count.get());
                } else {
                    DoNotOptimize(count.assign(ZVal(1)));
                }
            } else if constexpr (O == DirectOp::AddNewString) {
                // Needs the key to be absent, which holds only on the empty table from prepare();
                // a second run needs a new prepare().
                DoNotOptimize(table.addNew(keys.handles[i], ZVal(i)));
            } else if constexpr (O == DirectOp::AddNewInt) {
                DoNotOptimize(table.addNew(keys.numbers[i], ZVal(i)));
            } else if constexpr (O == DirectOp::InsertTableKey) {
                // Replaces a stored value, as the key is already there: entry i goes from i to i +
                // 1.
                DoNotOptimize(table.insert(tableKeys_[i], ZVal(i + 1)));
            } else if constexpr (O == DirectOp::AtTableKey) {
                ZVal found = table.at(tableKeys_[i]);
                DoNotOptimize(*found.get());
            } else if constexpr (O == DirectOp::SlotNested) {
                ZendArray::Slot group = table.slot(keys.handles[i]);
                if (group.value().isArray()) {
                    DoNotOptimize(group.nested().add(ZVal(i)));
                }
            } else if constexpr (O == DirectOp::AppendNew) {
                DoNotOptimize(table.addNew(ZVal(i)));
            } else if constexpr (O == DirectOp::ListFill || O == DirectOp::ListFillCopies) {
                // The list fills do their work after the loop, so it ends on its first pass.
                break;
            } else {
                DoNotOptimize(table.add(keys.numbers[i], ZVal(startUp)));  // stored as a request copy
            }
        }
        if constexpr (O == DirectOp::ListFill || O == DirectOp::ListFillCopies) {
            // A new list of n elements: n integers, or n copies of a counted string.
            table = ZendArray(n);
            ZendArray::ListFill fill(table);
            if constexpr (O == DirectOp::ListFill) {
                // One answer for the batch, as the raw side's fill has none: a
                // DoNotOptimize per add would keep every temporary in memory.
                bool all = true;
                for (size_t i = 0; i < n; ++i) {
                    // `&=` evaluates the add even after an earlier false, where `&&` would skip it
                    // and leave the list short.
                    all &= fill.add(ZVal(i));
                }
                DoNotOptimize(all);
            } else {
                zval text;
                // Takes no reference: the zval only lends the string, which keys_ keeps alive, and
                // so it is never destroyed here.
                ZVAL_STR(&text, keys.strings[0]);
                DoNotOptimize(fill.addCopies(BorrowedValue(&text), static_cast<uint32_t>(n)));
            }
        }
    }
    [[gnu::noinline]] void runRaw() {
        Keys const& keys = *keys_;
        size_t n = ops();
        // Good only for the loop below. The list fills release this table and replace raw_, so
        // their block reads raw_ again.
        HashTable* table = raw_;
        for (size_t i = 0; i < n; ++i) {
            if constexpr (O == DirectOp::SlotString || O == DirectOp::SlotInt) {
                // The lookup calls insert null for a missing key and return its slot, so the
                // result needs no null check, unlike that of zend_hash_find.
                zval* count = O == DirectOp::SlotString ? zend_hash_lookup(table, keys.strings[i])
                                                        : zend_hash_index_lookup(table, keys.numbers[i]);
                if (Z_TYPE_P(count) == IS_LONG) {
                    Z_LVAL_P(count)++;
                } else {
                    ZVAL_LONG(count, 1);
                }
            } else if constexpr (O == DirectOp::AddNewString || O == DirectOp::AddNewInt) {
                zval v;
                ZVAL_LONG(&v, static_cast<zend_long>(i));
                // The string form skips the search for an existing key, so a repeated key would
                // end up as a second entry in the table.
                DoNotOptimize(O == DirectOp::AddNewString ? zend_hash_add_new(table, keys.strings[i], &v)
                                                          : zend_hash_index_add_new(table, keys.numbers[i], &v));
            } else if constexpr (O == DirectOp::InsertTableKey) {
                zval v;
                ZVAL_LONG(&v, static_cast<zend_long>(i + 1));
                ZendArray::TableKey k = tableKeys_[i];
                DoNotOptimize(k.key != nullptr ? zend_hash_update(table, k.key, &v)
                                               : zend_hash_index_update(table, k.index, &v));
            } else if constexpr (O == DirectOp::AtTableKey) {
                ZendArray::TableKey k = tableKeys_[i];
                zval* slot = k.key != nullptr ? zend_hash_find(table, k.key) : zend_hash_index_find(table, k.index);
                zval found;
                if (slot != nullptr) {
                    // Takes a reference of its own, given back by the destructor below, to match
                    // the ZVal that at() returns. For the integers stored here both steps change
                    // no count.
                    ZVAL_COPY(&found, slot);
                } else {
                    ZVAL_UNDEF(&found);
                }
                DoNotOptimize(found);
                i_zval_ptr_dtor(&found);
            } else if constexpr (O == DirectOp::SlotNested) {
                zval* group = zend_hash_lookup(table, keys.strings[i]);
                if (Z_TYPE_P(group) == IS_ARRAY) {
                    // Copies the inner array only when it is shared. Those from prepare() have one
                    // owner, so just the check is paid. Z_ARRVAL_P must be read after this, since
                    // a separation changes the pointer.
                    SEPARATE_ARRAY(group);
                    zval v;
                    ZVAL_LONG(&v, static_cast<zend_long>(i));
                    DoNotOptimize(zend_hash_next_index_insert(Z_ARRVAL_P(group), &v));
                }
            } else if constexpr (O == DirectOp::AppendNew) {
                zval v;
                ZVAL_LONG(&v, static_cast<zend_long>(i));
                DoNotOptimize(zend_hash_next_index_insert_new(table, &v));
            } else if constexpr (O == DirectOp::ListFill || O == DirectOp::ListFillCopies) {
                break;
            } else {
                zval source;
                ZVAL_STR(&source, startUp_);
                zval v;
                // A persistent string is duplicated into request memory instead of gaining a
                // reference, so the table owns its copy and tearDown() can free the original.
                ZVAL_COPY_OR_DUP(&v, &source);
                DoNotOptimize(zend_hash_index_add(table, keys.numbers[i], &v));
            }
        }
        if constexpr (O == DirectOp::ListFill || O == DirectOp::ListFillCopies) {
            zend_array_release(raw_);
            raw_ = zend_new_array(static_cast<uint32_t>(n));
            // The fill macros write straight into packed storage without growing it, so the room
            // must exist first: for n = 1000 the engine rounds the size up to 1024.
            zend_hash_real_init_packed(raw_);
            zend_string* text = keys.strings[0];
            if constexpr (O == DirectOp::ListFillCopies) {
                // The fill stores the pointer without counting it, so all n references are added
                // at once. Releasing the list gives back one per element: 1000 added, 1000
                // returned, and the reference that Keys holds remains.
                GC_ADDREF_EX(text, static_cast<uint32_t>(n));
            }
            ZEND_HASH_FILL_PACKED(raw_) {
                for (size_t i = 0; i < n; ++i) {
                    if constexpr (O == DirectOp::ListFill) {
                        ZEND_HASH_FILL_SET_LONG(static_cast<zend_long>(i));
                    } else {
                        ZEND_HASH_FILL_SET_STR(text);
                    }
                    ZEND_HASH_FILL_NEXT();
                }
            }
            // Writes the element count and next free index back to the table; until then it still
            // counts as empty.
            ZEND_HASH_FILL_END();
            DoNotOptimize(raw_);
        }
    }

    // Static because the constructor calls it to initialise the base, before the object may be
    // used. SlotString with 1000 keys gives "array/slot-string/1000".
    static std::string name(size_t n) {
        char const* op = "";
        switch (O) {
        case DirectOp::SlotString: op = "slot-string"; break;
        case DirectOp::SlotInt: op = "slot-int"; break;
        case DirectOp::AddNewString: op = "addNew-string"; break;
        case DirectOp::AddNewInt: op = "addNew-int"; break;
        case DirectOp::InsertTableKey: op = "insert-tablekey"; break;
        case DirectOp::AtTableKey: op = "at-tablekey"; break;
        case DirectOp::SlotNested: op = "slot-nested"; break;
        case DirectOp::AddStartUp: op = "add-startup-string"; break;
        case DirectOp::AppendNew: op = "addNew-append"; break;
        case DirectOp::ListFill: op = "listfill-int"; break;
        case DirectOp::ListFillCopies: op = "listfill-copies"; break;
        }
        return std::string("array/") + op + "/" + std::to_string(n);
    }

    // Shared by all the pairs and freed with the last of them. The table keys above point at its
    // strings without owning them.
    std::shared_ptr<Keys> keys_;
    std::vector<ZendArray::TableKey> tableKeys_;
    ZendArray lib_;
    HashTable* raw_ = nullptr;
    zend_string* startUp_ = nullptr;
};

}  // namespace

void addDirectFormPairs(std::vector<std::unique_ptr<Pair>>& pairs) {
    // The strings are request memory, so this must be called while a request is open, and the
    // pairs must be destroyed before it ends.
    auto keys = std::make_shared<Keys>(1000);
    pairs.push_back(std::make_unique<DirectPair<DirectOp::SlotString>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::SlotInt>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::AddNewString>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::AddNewInt>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::InsertTableKey>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::AtTableKey>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::SlotNested>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::AddStartUp>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::AppendNew>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::ListFill>>(keys));
    pairs.push_back(std::make_unique<DirectPair<DirectOp::ListFillCopies>>(keys));
}

}  // namespace bench
