// array_column(array $array, int|string|null $column_key, int|string|null $index_key = null): array
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

namespace {

// A column of a row as array_column() reads it: an element of an array
// (by PHP's key rule), or a property of an object that exists (null
// included) or that __isset says is set, read from the calling code's scope.
// Undef when the row has none; a reference read through.
ZVal column(BorrowedValue row, zend_string* name, zend_long index) {
    if (row.isObject()) {
        ZendString property = name != nullptr ? ZendString(name, false) : ZendString::take(zend_long_to_str(index));
        BorrowedObject object = row.asObject();
        zend_class_entry* scope = zend_get_executed_scope();
        if (object.hasProperty(property, scope, BorrowedObject::Has::Exists) || object.hasProperty(property, scope)) {
            return object.readProperty(property, scope);
        }
        return ZVal();
    }
    if (row.isArray()) {
        BorrowedArray table = row.asArray();
        return (name != nullptr ? table.at(ZendArray::PhpKey(name)) : table.at(index)).deref().share();
    }
    return ZVal();
}

}  // namespace

// The column's value of each row (the whole row for a null column), rows
// without it left out; under the row's value in the index column when it
// has one (any value, as $result[$key] takes it), else appended.
ZEND_NAMED_FUNCTION(builtins::array_column) {
    HashTable* array;
    zend_string* columnName = nullptr;
    zend_long columnIndex = 0;
    bool columnIsNull = false;
    zend_string* indexName = nullptr;
    zend_long indexIndex = 0;
    bool indexIsNull = true;
    ZEND_PARSE_PARAMETERS_START(2, 3)
        Z_PARAM_ARRAY_HT(array)
        Z_PARAM_STR_OR_LONG_OR_NULL(columnName, columnIndex, columnIsNull)
        Z_PARAM_OPTIONAL
        Z_PARAM_STR_OR_LONG_OR_NULL(indexName, indexIndex, indexIsNull)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(array);
        ZendArray result(in.size());
        in.forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue row = entry.value().deref();
            ZVal value = columnIsNull ? row.share() : column(row, columnName, columnIndex);
            if (value.isUndef()) {
                return;
            }
            ZVal key = indexIsNull ? ZVal() : column(row, indexName, indexIndex);
            if (key.isUndef()) {
                (void)result.add(std::move(value));
            } else if (key.isLong()) {
                (void)result.insert(key.asLong(), std::move(value));
            } else if (key.isString()) {
                (void)result.insert(ZendArray::PhpKey(key.asString()), std::move(value));
            } else {
                // null, a bool, a float, a resource, or an error: the engine's
                // rule for any other value as a key, as $result[$key] = $value.
                (void)array_set_zval_key(result.get(), key.get(), value.get());
            }
        });
        return ZVal(std::move(result));
    });
}
