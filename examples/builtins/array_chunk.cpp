// array_chunk(array $array, int $length, bool $preserve_keys = false): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

// A list of chunks of `length` elements (the last may be shorter), each a
// list, or with the elements' own keys when `preserve_keys` is set.
ZEND_NAMED_FUNCTION(builtins::array_chunk) {
    HashTable* array;
    zend_long length;
    bool preserveKeys = false;
    ZEND_PARSE_PARAMETERS_START(2, 3)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_LONG(length)
        Z_PARAM_OPTIONAL
        Z_PARAM_BOOL(preserveKeys)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        if (length < 1) {
            zend_argument_value_error(2, "must be greater than 0");
            return ZVal();
        }
        BorrowedArray in(array);
        zend_long size = std::min(length, static_cast<zend_long>(in.size()));
        ZendArray chunks(size == 0 ? 0 : (in.size() - 1) / size + 1);
        ZendArray chunk;
        zend_long filled = 0;
        in.forEach([&](BorrowedArray::Entry entry) {
            if (chunk.isNull()) {
#ifdef ZEND_HAS_OOM
                // An engine whose allocations may pass the memory limit, the
                // error raised at the next interrupt: no more chunks then (the
                // rest of the walk makes none), as the built-in stops, before
                // the hard limit ends the process.
                if (ZEND_HAS_OOM()) {
                    return;
                }
#endif
                chunk = ZendArray(size);
            }
            BorrowedValue value = entry.value().derefUnshared();
            (void)(preserveKeys ? chunk.addNew(entry.tableKey(), value) : chunk.addNew(value));
            if (++filled == size) {
                (void)chunks.addNew(std::move(chunk));
                filled = 0;
            }
        });
        if (!chunk.isNull()) {
            (void)chunks.addNew(std::move(chunk));
        }
        return ZVal(std::move(chunks));
    });
}
