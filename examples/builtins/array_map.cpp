// array_map.cpp - array_map(?callable $callback, array $array, array ...$arrays): array, on the library.
#include <algorithm>
#include <utility>
#include <vector>

#include "arguments.h"
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

namespace {

// The arrays walked side by side: each one's next element, or null past its end.
class Columns {
public:
    explicit Columns(zval* arrays, uint32_t count) {
        positions_.reserve(count);
        for (uint32_t i = 0; i != count; ++i) {
            BorrowedArray array = BorrowedValue(&arrays[i]).asArray();
            positions_.push_back({array.begin(), array.end()});
        }
    }
    // The next element of array `i` (null past its end), borrowed.
    BorrowedValue next(size_t i) {
        auto& [at, end] = positions_[i];
        return at == end ? null_.borrow() : (*at++).value();
    }

private:
    using Position = decltype(BorrowedArray().begin());
    std::vector<std::pair<Position, Position>> positions_;
    ZVal null_ = ZVal::makeNull();
};

}  // namespace

ZEND_NAMED_FUNCTION(builtins::array_map) {
    zend_fcall_info fci = empty_fcall_info;
    zend_fcall_info_cache fcc = empty_fcall_info_cache;
    zval* arrays;
    uint32_t count;
    ZEND_PARSE_PARAMETERS_START(2, -1)
        Z_PARAM_FUNC_OR_NULL(fci, fcc)
        Z_PARAM_VARIADIC('+', arrays, count)
    ZEND_PARSE_PARAMETERS_END();
    if (!builtins::allArrays(arrays, count, 2)) {
        RETURN_THROWS();
    }
    uint32_t longest = 0;
    for (uint32_t i = 0; i != count; ++i) {
        longest = std::max(longest, zend_hash_num_elements(Z_ARRVAL(arrays[i])));
    }
    zhandles::guarded(return_value, [&] {
        zhandles::Callable map = zhandles::Callable::from(fci, fcc);  // empty for a null callback
        if (count == 1) {
            BorrowedArray in = BorrowedValue(&arrays[0]).asArray();
            if (!map || in.empty()) {
                return ZVal(arrays[0]);  // the array itself, shared
            }
            ZendArray mapped(in.size());
            in.forEach([&](BorrowedArray::Entry entry) {
                (void)mapped.addNew(entry.tableKey(), map(entry.value()));  // each key is new in `mapped`
            });
            return ZVal(std::move(mapped));
        }
        // Several arrays: a list of the callback's results on their elements
        // side by side, or of the lists of those elements for a null callback.
        Columns columns(arrays, count);
        ZendArray mapped(longest);
        if (!map) {
            // No PHP code runs: the lists are filled in place.
            ZendArray::ListFill rows(mapped);
            for (uint32_t k = 0; k != longest; ++k) {
#ifdef ZEND_HAS_OOM
                if (ZEND_HAS_OOM()) {
                    return ZVal();  // out of memory: the engine ends the script at its next check
                }
#endif
                ZendArray row(count);
                {
                    ZendArray::ListFill fill(row);
                    for (uint32_t i = 0; i != count; ++i) {
                        (void)fill.add(columns.next(i));
                    }
                }
                (void)rows.add(std::move(row));
            }
        } else {
            std::vector<ZVal> arguments(count);
            for (uint32_t k = 0; k != longest; ++k) {
                for (uint32_t i = 0; i != count; ++i) {
                    arguments[i] = columns.next(i).share();
                }
                (void)mapped.addNew(map.call(arguments.data(), count));
                for (ZVal& argument : arguments) {
                    argument.release();  // each element is held for its own call only
                }
            }
        }
        return ZVal(std::move(mapped));
    });
}
