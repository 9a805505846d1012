// ZendArray.cpp - ownership and the dump of table handles (element operations are inline in ZVal.h).
#include <zhandles/ZendArray.h>

#include <ostream>
#include <typeinfo>

#include <fmt/ostream.h>

#include <zhandles/ZVal.h>

namespace {
// Whether the handle is a ZendArray and no further-derived class: then its
// virtual members are known, and its calls on itself can skip the table.
// The type_info objects are compared by address: unequal addresses for one
// type (two copies of the library) only send a handle down the virtual path.
[[gnu::always_inline]] inline bool plain(ZendArray const& handle) noexcept {
    return &typeid(handle) == &typeid(ZendArray);
}
// The release and the immutability test as the virtual table gives them, for
// handles of derived classes; out of line so that the common path needs no frame.
[[gnu::noinline, gnu::cold]] void releaseByTable(ZendArray& handle) noexcept {
    zend_array* table = handle.get();
    if (handle.isImmutable()) {
        handle.detach();
        return;
    }
    unsigned int left = handle.delRef();
    handle.detach();
    if (left == 0) {
        zend_array_destroy(table);
    }
}

// Marks a table as being dumped (GC_PROTECTED plus one reference for the
// dump's own use) and undoes both when it goes, also during unwinding.
// Immutable tables are never marked.
class DumpMark {
public:
    explicit DumpMark(zend_array* table) noexcept : table_(GC_FLAGS(table) & GC_IMMUTABLE ? nullptr : table) {
        if (table_ != nullptr) {
            GC_ADDREF(table_);
            GC_ADD_FLAGS(table_, GC_PROTECTED);
        }
    }
    ~DumpMark() {
        if (table_ != nullptr) {
            GC_DEL_FLAGS(table_, GC_PROTECTED);
            GC_DELREF(table_);  // never the last one: handles still hold theirs
        }
    }
    DumpMark(DumpMark const&) = delete;
    DumpMark& operator=(DumpMark const&) = delete;

private:
    zend_array* table_;
};
}  // namespace

ZendArray::ZendArray(size_t size) : ZendRefCounted(zend_new_array(static_cast<uint32_t>(size))) {}

ZendArray::ZendArray(zend_array* array) : ZendRefCounted(copy(array)) {}

ZendArray& ZendArray::operator=(ZendArray const& other) {
    if (this != &other) {
        release();
        set(copy(other.get()));
    }
    return *this;
}

ZendArray& ZendArray::operator=(ZendArray&& other) noexcept {
    if (this != &other) {
        release();
        set(other.detach());
    }
    return *this;
}

ZendArray& ZendArray::operator=(zend_array* array) {
    if (array != get()) {
        release();
        set(copy(array));
    }
    return *this;
}

void ZendArray::release() {
    zend_array* table = get();
    if (table == nullptr) {
        return;
    }
    if (!plain(*this)) {
        releaseByTable(*this);
        return;
    }
    // What the virtual isImmutable() and delRef() do for a plain handle.
    set(nullptr);
    if (!(GC_FLAGS(table) & GC_IMMUTABLE)) {
        drop(table);
    }
}

// Dump -----------------------------------------------------------------------

// The formatted pieces are "{:{}}array(null)", "{:{}}array({}) {{",
// "{:{}}[\"{}\"]=>\n", "{:{}}[{}]=>\n", "{:{}}*RECURSION*" and "\n{:{}}}}",
// each with an empty text and the width for its "{:{}}" field (printPiece).
std::ostream& ZendArray::dump(std::ostream& os, int level) const {
    using zhandles::detail::printPiece;
    level = level < 0 ? 0 : level;
    int const width = 2 * level;
    zend_array* table = get();
    if (table == nullptr) {
        printPiece(os, {}, width, "array(null)");
        return os;
    }
    DumpMark mark(table);
    printPiece(os, {}, width, "array(", static_cast<unsigned long long>(zend_array_count(table)), ") {");
    uint32_t const used = table->nNumUsed;
    bool const packed = HT_IS_PACKED(table);
    for (uint32_t i = 0; i < used; ++i) {
        zval* value;
        zend_string* key = nullptr;
        zend_ulong index = i;
        if (packed) {
            value = &table->arPacked[i];
        } else {
            Bucket* bucket = &table->arData[i];
            value = &bucket->val;
            key = bucket->key;
            index = bucket->h;
        }
        if (Z_TYPE_P(value) == IS_UNDEF) {
            continue;
        }
        os << '\n';
        if (key != nullptr) {
            printPiece(os, {}, width + 2, "[\"", static_cast<char const*>(ZSTR_VAL(key)), "\"]=>\n");
        } else {
            printPiece(os, {}, width + 2, "[", static_cast<unsigned long long>(index), "]=>\n");
        }
        if (Z_TYPE_P(value) != IS_ARRAY) {
            ZVal(*value).dump(os, level + 1);
            continue;
        }
        zend_array* element = Z_ARR_P(value);
        if (GC_FLAGS(element) & GC_IMMUTABLE) {
            ZendArray(element).dump(os, level + 1);
        } else if (GC_FLAGS(element) & GC_PROTECTED) {
            printPiece(os, {}, width + 2, "*RECURSION*");
        } else {
            DumpMark elementMark(element);
            ZendArray(element).dump(os, level + 1);
        }
    }
    printPiece(os, "\n", width, "}");
    return os;
}
