// array_slice(array $array, int $offset, ?int $length = null, bool $preserve_keys = false): array
#include "builtins.h"

#include <iterator>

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
        auto it = std::next(in.begin(), offset);
        auto end = in.end();
        if (HT_IS_PACKED(array) && !preserveKeys) {
            // A list renumbered: filled in place, as the built-in fills it.
            {
                ZendArray::ListFill fill(slice);
                for (; it != end && length-- > 0; ++it) {
                    (void)fill.add((*it).value().derefUnshared());
                }
            }
            return ZVal(std::move(slice));
        }
        for (; it != end && length-- > 0; ++it) {
            BorrowedArray::Entry entry = *it;
            BorrowedValue value = entry.value().derefUnshared();
            (void)(entry.hasStringKey() || preserveKeys ? slice.addNew(entry.tableKey(), value) : slice.addNew(value));
        }
        return ZVal(std::move(slice));
    });
}
