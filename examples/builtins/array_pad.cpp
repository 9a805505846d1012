// array_pad(array $array, int $length, mixed $value): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

// The array padded with `value` to |length| elements, at the end for a
// positive length, at the start for a negative one. Integer keys are
// renumbered, string keys kept; an array long enough comes back as it is.
ZEND_NAMED_FUNCTION(builtins::array_pad) {
    zval* array;
    zend_long length;
    zval* value;
    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_ARRAY(array)
        Z_PARAM_LONG(length)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(Z_ARRVAL_P(array));
        zend_long size = ZEND_ABS(length);
        // The engine's bound: up to 8.2 at most 1048576 elements added,
        // from 8.3 an array's largest size.
#if PHP_VERSION_ID >= 80300
        if (length < Z_L(-HT_MAX_SIZE) || length > Z_L(HT_MAX_SIZE)) {
            zend_argument_value_error(2, "must not exceed the maximum allowed array size");
            return ZVal();
        }
#else
        if (size < 0 || size - static_cast<zend_long>(in.size()) > Z_L(1048576)) {
            zend_argument_value_error(2, "must be less than or equal to 1048576");
            return ZVal();
        }
#endif
        if (static_cast<zend_long>(in.size()) >= size) {
            return ZVal(*array);
        }
        ZendArray padded(size);
#ifdef HASH_FALLIBLE
        // An engine whose tables may be allocated fallibly: the whole table
        // at once, packed for a packed input, else the pending memory error
        // and no result, as the built-in does, before the hard limit ends
        // the process.
        if (zend_hash_real_finit(padded.get(), HT_IS_PACKED(in.get()), /* fallible */ true) == FAILURE) {
            return ZVal();
        }
#endif
        auto pad = [&] {
            for (zend_long i = static_cast<zend_long>(in.size()); i < size; ++i) {
                (void)padded.addNew(BorrowedValue(value));
            }
        };
        if (HT_IS_PACKED(in.get())) {
            // A list: filled in place, as the built-in fills it.
            {
                ZendArray::ListFill fill(padded);
                auto const pads = static_cast<uint32_t>(size - static_cast<zend_long>(in.size()));
                if (length < 0) {
                    (void)fill.addCopies(BorrowedValue(value), pads);
                }
                in.forEach([&](BorrowedArray::Entry entry) { (void)fill.add(entry.value()); });
                if (length > 0) {
                    (void)fill.addCopies(BorrowedValue(value), pads);
                }
            }
            return ZVal(std::move(padded));
        }
        if (length < 0) {
            pad();
        }
        in.forEach([&](BorrowedArray::Entry entry) {
            (void)(entry.hasStringKey() ? padded.addNew(entry.tableKey(), entry.value())
                                        : padded.addNew(entry.value()));
        });
        if (length > 0) {
            pad();
        }
        return ZVal(std::move(padded));
    });
}
