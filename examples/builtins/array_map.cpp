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

// Several arrays and no callback: the list of the lists of their elements
// side by side, null past an array's end. The rows are made first, then each
// array is walked once into them, in order, so that row k holds element k of
// each array in the arrays' order; null when the engine's memory ran out.
ZendArray zipped(zval* arrays, uint32_t count, uint32_t longest) {
    std::vector<ZendArray> rows;
    rows.reserve(longest);
    for (uint32_t k = 0; k != longest; ++k) {
#ifdef ZEND_HAS_OOM
        if (ZEND_HAS_OOM()) {
            return ZendArray();  // out of memory: the engine ends the script at its next check
        }
#endif
        rows.emplace_back(count);
    }
    ZVal const null = ZVal::makeNull();
    for (uint32_t i = 0; i != count; ++i) {
        size_t k = 0;
        BorrowedValue(&arrays[i]).asArray().forEach([&](BorrowedArray::Entry entry) {
            (void)rows[k++].addNew(entry.value());
        });
        for (; k != longest; ++k) {
            (void)rows[k].addNew(null);
        }
    }
    ZendArray list(longest);
    {
        ZendArray::ListFill fill(list);  // the rows' list, filled in place
        for (ZendArray& row : rows) {
            (void)fill.add(std::move(row));
        }
    }
    return list;
}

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
        if (!map) {
            return ZVal(zipped(arrays, count, longest));
        }
        // Several arrays: a list of the callback's results on their elements side by side.
        Columns columns(arrays, count);
        std::vector<ZVal> arguments(count);
        ZendArray mapped(longest);
        for (uint32_t k = 0; k != longest; ++k) {
            for (uint32_t i = 0; i != count; ++i) {
                arguments[i] = columns.next(i).share();
            }
            (void)mapped.addNew(map.call(arguments.data(), count));
            for (ZVal& argument : arguments) {
                argument.release();  // each element is held for its own call only
            }
        }
        return ZVal(std::move(mapped));
    });
}
