// array_slice(array $array, int $offset, ?int $length = null, bool $preserve_keys = false): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

// `length` elements (all the rest when null) from the offset-th (counted
// from the end when negative; a negative length leaves that many out at the
// end). String keys are kept, integer keys renumbered unless
// `preserve_keys`; the values are stored as an array copy stores them.
ZEND_NAMED_FUNCTION(builtins::array_slice) {
    HashTable* array;
    zend_long offset;
    zend_long length = 0;
    bool lengthIsNull = true;
    bool preserveKeys = false;
    ZEND_PARSE_PARAMETERS_START(2, 4)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_LONG(offset)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG_OR_NULL(length, lengthIsNull)
        Z_PARAM_BOOL(preserveKeys)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(array);
        auto size = static_cast<zend_long>(in.size());
        // The engine's clamps: the offset into [0, size], then the length
        // into what is left after it.
        if (lengthIsNull) {
            length = size;
        }
        if (offset > size) {
            return ZVal(ZendArray(0));
        }
        if (offset < 0) {
            offset = std::max<zend_long>(size + offset, 0);
        }
        if (length < 0) {
            length = size - offset + length;
        } else if (static_cast<zend_ulong>(offset) + static_cast<zend_ulong>(length) > static_cast<zend_ulong>(size)) {
            length = size - offset;
        }
        if (length <= 0) {
            return ZVal(ZendArray(0));
        }
        ZendArray slice(length);
        // Each element from the offset-th on, until `length` are taken.
        auto take = [&](auto&& store) {
            zend_long skip = offset;
            in.forEach([&](BorrowedArray::Entry entry) {
                if (skip > 0) {
                    return --skip, true;
                }
                store(entry, entry.value().derefUnshared());
                return --length > 0;
            });
        };
        if (HT_IS_PACKED(array) && !preserveKeys) {
            // A list renumbered: filled in place, as the built-in fills it.
            {
                ZendArray::ListFill fill(slice);
                take([&](BorrowedArray::Entry, BorrowedValue value) { (void)fill.add(value); });
            }
            return ZVal(std::move(slice));
        }
        take([&](BorrowedArray::Entry entry, BorrowedValue value) {
            (void)(entry.hasStringKey() || preserveKeys ? slice.addNew(entry.tableKey(), value) : slice.addNew(value));
        });
        return ZVal(std::move(slice));
    });
}
