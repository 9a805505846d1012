// Functions.cpp - whole PHP functions, each in raw Zend C and in library code as the guides teach it.
#include "Functions.h"

#include <stdexcept>
#include <string>

#include <php.h>
#include <zend_hash.h>
#include <zend_interfaces.h>
#include <zend_operators.h>

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

// Each function has three forms that must give identical (===) results: raw_*
// (the engine's API as an extension author writes it), lib_* (the library the
// way docs/ teaches it: borrowed reads, owners only where something is kept or
// stored) and the plain PHP one in the driver's script.

namespace {

// sum(array $numbers): int, the sum of the integers (through references too).

PHP_FUNCTION(raw_sum) {
    HashTable* numbers;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(numbers)
    ZEND_PARSE_PARAMETERS_END();
    zend_long sum = 0;
    zval* value;
    ZEND_HASH_FOREACH_VAL(numbers, value) {
        ZVAL_DEREF(value);
        if (Z_TYPE_P(value) == IS_LONG) {
            sum += Z_LVAL_P(value);
        }
    }
    ZEND_HASH_FOREACH_END();
    RETURN_LONG(sum);
}

PHP_FUNCTION(lib_sum) {
    HashTable* numbers;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(numbers)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        long long sum = 0;
        BorrowedArray(numbers).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value().deref();
            if (value.isLong()) {
                sum += value.asLong();
            }
        });
        return ZVal(sum);
    });
}

// group(array $rows, string $field): array, the rows that are arrays grouped
// by their $field (an int or a string, read by PHP's key rule): $groups[$row[$field]][] = $row.

PHP_FUNCTION(raw_group) {
    HashTable* rows;
    zend_string* field;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(rows)
        Z_PARAM_STR(field)
    ZEND_PARSE_PARAMETERS_END();
    array_init(return_value);
    HashTable* groups = Z_ARRVAL_P(return_value);
    zval* row;
    ZEND_HASH_FOREACH_VAL(rows, row) {
        ZVAL_DEREF(row);
        if (Z_TYPE_P(row) != IS_ARRAY) {
            continue;
        }
        zval* key = zend_hash_find(Z_ARRVAL_P(row), field);
        if (key == nullptr) {
            continue;
        }
        ZVAL_DEREF(key);
        zval* group;
        if (Z_TYPE_P(key) == IS_STRING) {
            group = zend_symtable_find(groups, Z_STR_P(key));
            if (group == nullptr) {
                zval fresh;
                array_init(&fresh);
                group = zend_symtable_update(groups, Z_STR_P(key), &fresh);
            }
        } else if (Z_TYPE_P(key) == IS_LONG) {
            group = zend_hash_index_find(groups, static_cast<zend_ulong>(Z_LVAL_P(key)));
            if (group == nullptr) {
                zval fresh;
                array_init(&fresh);
                group = zend_hash_index_update(groups, static_cast<zend_ulong>(Z_LVAL_P(key)), &fresh);
            }
        } else {
            continue;
        }
        Z_TRY_ADDREF_P(row);
        zend_hash_next_index_insert(Z_ARRVAL_P(group), row);
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(lib_group) {
    HashTable* rows;
    zend_string* field;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(rows)
        Z_PARAM_STR(field)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray groups(0);
        BorrowedArray(rows).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue row = entry.value().deref();
            if (!row.isArray()) {
                return;
            }
            BorrowedValue key = row.asArray().at(BorrowedString(field)).deref();
            if (key.isString()) {
                (void)groups.nested(ZendArray::PhpKey(key.asString())).add(row);  // stored: shared once
            } else if (key.isLong()) {
                (void)groups.nested(key.asLong()).add(row);
            }
        });
        return ZVal(std::move(groups));
    });
}

// flip(array $values): array, as array_flip: each int or string value becomes
// a key (a string by PHP's key rule), its key the value; other values are left out.

PHP_FUNCTION(raw_flip) {
    HashTable* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(values)
    ZEND_PARSE_PARAMETERS_END();
    array_init_size(return_value, zend_hash_num_elements(values));
    HashTable* flipped = Z_ARRVAL_P(return_value);
    zend_ulong index;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL(values, index, key, value) {
        ZVAL_DEREF(value);
        zval newValue;
        if (key != nullptr) {
            ZVAL_STR_COPY(&newValue, key);
        } else {
            ZVAL_LONG(&newValue, static_cast<zend_long>(index));
        }
        if (Z_TYPE_P(value) == IS_LONG) {
            zend_hash_index_update(flipped, static_cast<zend_ulong>(Z_LVAL_P(value)), &newValue);
        } else if (Z_TYPE_P(value) == IS_STRING) {
            zend_symtable_update(flipped, Z_STR_P(value), &newValue);
        } else {
            zval_ptr_dtor(&newValue);
        }
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(lib_flip) {
    HashTable* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(values)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(values);
        ZendArray flipped(in.size());
        in.forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value().deref();
            ZVal key = entry.hasStringKey() ? ZVal(entry.key().share()) : ZVal(entry.index());  // the key, kept: shared
            if (value.isLong()) {
                (void)flipped.insert(value.asLong(), std::move(key));
            } else if (value.isString()) {
                (void)flipped.insert(ZendArray::PhpKey(value.asString()), std::move(key));
            }
        });
        return ZVal(std::move(flipped));
    });
}

// build(int $n): array, the list of the decimal texts of 0 .. $n - 1.

// The text of `n` in `buffer`, as the engine writes an int: the same digits
// in every form, so that the forms differ only in how strings are made and stored.
std::string_view decimal(char (&buffer)[MAX_LENGTH_OF_LONG + 1], zend_long n) {
    char* end = buffer + sizeof buffer - 1;
    *end = '\0';
    char* start = zend_print_long_to_buf(end, n);
    return std::string_view(start, static_cast<size_t>(end - start));
}

PHP_FUNCTION(raw_build) {
    zend_long n;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_LONG(n)
    ZEND_PARSE_PARAMETERS_END();
    array_init_size(return_value, static_cast<uint32_t>(n));
    HashTable* list = Z_ARRVAL_P(return_value);
    for (zend_long i = 0; i < n; ++i) {
        char buffer[MAX_LENGTH_OF_LONG + 1];
        std::string_view text = decimal(buffer, i);
        zval s;
        ZVAL_STR(&s, zend_string_init(text.data(), text.size(), false));
        zend_hash_next_index_insert(list, &s);
    }
}

PHP_FUNCTION(lib_build) {
    zend_long n;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_LONG(n)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray list(n);
        for (zend_long i = 0; i < n; ++i) {
            char buffer[MAX_LENGTH_OF_LONG + 1];
            (void)list.add(ZVal(decimal(buffer, i)));  // a new string, stored
        }
        return ZVal(std::move(list));
    });
}

// filter(array &$numbers): void, removes the multiples of 3 from the caller's
// array in place, in one walk.

PHP_FUNCTION(raw_filter) {
    zval* numbers;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_EX(numbers, 0, 1)
    ZEND_PARSE_PARAMETERS_END();
    ZVAL_DEREF(numbers);
    SEPARATE_ARRAY(numbers);
    HashTable* list = Z_ARRVAL_P(numbers);
    zval* value;
    ZEND_HASH_FOREACH_VAL(list, value) {
        zval* number = value;
        ZVAL_DEREF(number);
        if (Z_TYPE_P(number) == IS_LONG && Z_LVAL_P(number) % 3 == 0) {
            if (HT_IS_PACKED(list)) {
                zend_hash_packed_del_val(list, value);
            } else {
                zend_hash_del_bucket(list, reinterpret_cast<Bucket*>(value));
            }
        }
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(lib_filter) {
    zval* numbers;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_EX(numbers, 0, 1)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray::InPlace list = ZendArray::separateIn(*numbers);
        (void)list.removeIf([](ZendArray::Entry entry) {
            BorrowedValue number = BorrowedValue(entry).deref();
            return number.isLong() && number.asLong() % 3 == 0;
        });
    });
}

// histogram(array $words): array, how often each string occurs, keyed by PHP's
// key rule: $h[$w] = ($h[$w] ?? 0) + 1.

PHP_FUNCTION(raw_histogram) {
    HashTable* words;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(words)
    ZEND_PARSE_PARAMETERS_END();
    array_init(return_value);
    HashTable* counts = Z_ARRVAL_P(return_value);
    zval* word;
    ZEND_HASH_FOREACH_VAL(words, word) {
        ZVAL_DEREF(word);
        if (Z_TYPE_P(word) != IS_STRING) {
            continue;
        }
        zend_ulong index;
        zval* slot = ZEND_HANDLE_NUMERIC_STR(Z_STRVAL_P(word), Z_STRLEN_P(word), index)
                         ? zend_hash_index_lookup(counts, index)
                         : zend_hash_lookup(counts, Z_STR_P(word));
        if (Z_TYPE_P(slot) == IS_LONG) {
            Z_LVAL_P(slot)++;
        } else {
            ZVAL_LONG(slot, 1);
        }
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(lib_histogram) {
    HashTable* words;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(words)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray counts(0);
        BorrowedArray(words).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue word = entry.value().deref();
            if (!word.isString()) {
                return;
            }
            ZendArray::Slot count = counts.slot(ZendArray::PhpKey(word.asString()));  // found, or null inserted
            if (count.value().isLong()) {
                ++Z_LVAL_P(count.get());
            } else {
                (void)count.assign(ZVal(1));
            }
        });
        return ZVal(std::move(counts));
    });
}

// column(array $rows, string $value, string $key): array, as array_column($rows,
// $value, $key) for rows that are arrays holding both (the key an int or a string).

PHP_FUNCTION(raw_column) {
    HashTable* rows;
    zend_string* valueField;
    zend_string* keyField;
    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_ARRAY_HT(rows)
        Z_PARAM_STR(valueField)
        Z_PARAM_STR(keyField)
    ZEND_PARSE_PARAMETERS_END();
    array_init(return_value);
    HashTable* column = Z_ARRVAL_P(return_value);
    zval* row;
    ZEND_HASH_FOREACH_VAL(rows, row) {
        ZVAL_DEREF(row);
        if (Z_TYPE_P(row) != IS_ARRAY) {
            continue;
        }
        zval* value = zend_symtable_find(Z_ARRVAL_P(row), valueField);
        zval* key = zend_symtable_find(Z_ARRVAL_P(row), keyField);
        if (value == nullptr || key == nullptr) {
            continue;
        }
        ZVAL_DEREF(value);
        ZVAL_DEREF(key);
        if (Z_TYPE_P(key) == IS_STRING) {
            Z_TRY_ADDREF_P(value);
            zend_symtable_update(column, Z_STR_P(key), value);
        } else if (Z_TYPE_P(key) == IS_LONG) {
            Z_TRY_ADDREF_P(value);
            zend_hash_index_update(column, static_cast<zend_ulong>(Z_LVAL_P(key)), value);
        }
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(lib_column) {
    HashTable* rows;
    zend_string* valueField;
    zend_string* keyField;
    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_ARRAY_HT(rows)
        Z_PARAM_STR(valueField)
        Z_PARAM_STR(keyField)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray column(0);
        BorrowedArray(rows).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue row = entry.value().deref();
            if (!row.isArray()) {
                return;
            }
            BorrowedArray fields = row.asArray();
            BorrowedValue value = fields.at(ZendArray::PhpKey(valueField)).deref();  // IS_UNDEF when missing
            if (value.isUndef()) {
                return;
            }
            BorrowedValue key = fields.at(ZendArray::PhpKey(keyField)).deref();
            if (key.isString()) {
                (void)column.insert(ZendArray::PhpKey(key.asString()), value);  // stored: shared once
            } else if (key.isLong()) {
                (void)column.insert(key.asLong(), value);
            }
        });
        return ZVal(std::move(column));
    });
}

// upper(array $values): array, the strings upper-cased (ASCII, as
// strtoupper) under the same keys; other values are left out.

PHP_FUNCTION(raw_upper) {
    HashTable* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(values)
    ZEND_PARSE_PARAMETERS_END();
    array_init_size(return_value, zend_hash_num_elements(values));
    HashTable* upper = Z_ARRVAL_P(return_value);
    zend_ulong index;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL(values, index, key, value) {
        ZVAL_DEREF(value);
        if (Z_TYPE_P(value) != IS_STRING) {
            continue;
        }
        zval up;
        ZVAL_STR(&up, zend_string_toupper(Z_STR_P(value)));
        if (key != nullptr) {
            zend_hash_add_new(upper, key, &up);
        } else {
            zend_hash_index_add_new(upper, index, &up);
        }
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(lib_upper) {
    HashTable* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(values)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray in(values);
        ZendArray upper(in.size());
        in.forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value().deref();
            if (!value.isString()) {
                return;
            }
            ZVal up(zend_string_toupper(value.asString().get()));  // adopts the new string
            (void)upper.addNew(entry.tableKey(), std::move(up));  // the key as the input stores it
        });
        return ZVal(std::move(upper));
    });
}

// map(array $values, callable $f): array, as array_map($f, $values) with one
// array: each value passed through the callback, under its own key.

PHP_FUNCTION(raw_map) {
    HashTable* values;
    zend_fcall_info fci;
    zend_fcall_info_cache fcc;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(values)
        Z_PARAM_FUNC(fci, fcc)
    ZEND_PARSE_PARAMETERS_END();
    array_init_size(return_value, zend_hash_num_elements(values));
    HashTable* mapped = Z_ARRVAL_P(return_value);
    zend_ulong index;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL(values, index, key, value) {
        zval result;
        fci.retval = &result;
        fci.params = value;
        fci.param_count = 1;
        if (zend_call_function(&fci, &fcc) != SUCCESS || Z_TYPE(result) == IS_UNDEF) {
            zend_array_destroy(mapped);
            ZVAL_NULL(return_value);
            return;
        }
        if (key != nullptr) {
            zend_hash_add_new(mapped, key, &result);
        } else {
            zend_hash_index_add_new(mapped, index, &result);
        }
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(lib_map) {
    HashTable* values;
    zval* callback;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(values)
        Z_PARAM_ZVAL(callback)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        zhandles::Callable call = zhandles::Callable::from(BorrowedValue(callback));
        if (!call) {
            throw std::invalid_argument("not callable");
        }
        BorrowedArray in(values);
        ZendArray mapped(in.size());
        in.forEach([&](BorrowedArray::Entry entry) {
            ZVal result = call(entry.value());  // a PhpException if the callback throws
            (void)mapped.addNew(entry.tableKey(), std::move(result));  // each key of the input is new here
        });
        return ZVal(std::move(mapped));
    });
}

// drain(Traversable $values): array, as iterator_to_array($values, true):
// every element under its key (a string by PHP's key rule; a key of another
// type as the engine's array_set_zval_key stores it), a later one replacing
// an earlier one under the same key.

PHP_FUNCTION(raw_drain) {
    zval* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJECT_OF_CLASS(values, zend_ce_traversable)
    ZEND_PARSE_PARAMETERS_END();
    zend_class_entry* ce = Z_OBJCE_P(values);
    zend_object_iterator* it = ce->get_iterator(ce, values, 0);
    if (it == nullptr || EG(exception) != nullptr) {
        if (it != nullptr) {
            zend_iterator_dtor(it);
        }
        RETURN_THROWS();
    }
    array_init(return_value);
    HashTable* drained = Z_ARRVAL_P(return_value);
    it->index = 0;
    if (it->funcs->rewind != nullptr) {
        it->funcs->rewind(it);
    }
    while (EG(exception) == nullptr && it->funcs->valid(it) == SUCCESS && EG(exception) == nullptr) {
        zval* value = it->funcs->get_current_data(it);
        if (value == nullptr || EG(exception) != nullptr) {
            break;
        }
        zval key;
        it->funcs->get_current_key(it, &key);
        if (EG(exception) != nullptr) {
            break;
        }
        ZVAL_DEREF(value);
        if (Z_TYPE(key) == IS_STRING) {
            Z_TRY_ADDREF_P(value);
            zend_symtable_update(drained, Z_STR(key), value);
        } else if (Z_TYPE(key) == IS_LONG) {
            Z_TRY_ADDREF_P(value);
            zend_hash_index_update(drained, static_cast<zend_ulong>(Z_LVAL(key)), value);
        } else {
            array_set_zval_key(drained, &key, value);  // adds the value's reference itself
        }
        zval_ptr_dtor(&key);
        it->index++;
        it->funcs->move_forward(it);
    }
    zend_iterator_dtor(it);
    if (EG(exception) != nullptr) {
        zval_ptr_dtor(return_value);
        ZVAL_UNDEF(return_value);
    }
}

PHP_FUNCTION(lib_drain) {
    zval* values;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJECT_OF_CLASS(values, zend_ce_traversable)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZendArray drained(0);
        zhandles::iterate(BorrowedValue(values), [&](zhandles::IterationKey key, ZVal&& value) {
            (void)drained.insert(key.tableKey(), std::move(value));  // the key as iterator_to_array stores it
        });
        return ZVal(std::move(drained));
    });
}

// vars(object $object): array, as get_object_vars($object) from outside any
// class: the public properties, declared and dynamic, under their names (a
// string by PHP's key rule); a reference that only the property holds is
// read through.

PHP_FUNCTION(raw_vars) {
    zend_object* object;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ(object)
    ZEND_PARSE_PARAMETERS_END();
#if PHP_VERSION_ID >= 80400
    zval z;
    ZVAL_OBJ(&z, object);
    HashTable* properties = zend_get_properties_for(&z, ZEND_PROP_PURPOSE_GET_OBJECT_VARS);
#else
    HashTable* properties = object->handlers->get_properties(object);  // what 8.2's get_object_vars reads
#endif
    if (properties == nullptr) {
        RETURN_EMPTY_ARRAY();
    }
    array_init_size(return_value, zend_hash_num_elements(properties));
    HashTable* vars = Z_ARRVAL_P(return_value);
    zend_ulong index;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL_IND(properties, index, key, value) {
        if (key != nullptr && ZSTR_LEN(key) != 0 && ZSTR_VAL(key)[0] == '\0') {
            continue;  // a private or protected property (its name mangled)
        }
        if (Z_ISREF_P(value) && Z_REFCOUNT_P(value) == 1) {
            value = Z_REFVAL_P(value);
        }
        Z_TRY_ADDREF_P(value);
        if (key != nullptr) {
            zend_symtable_add_new(vars, key, value);
        } else {
            zend_hash_index_add(vars, index, value);
        }
    }
    ZEND_HASH_FOREACH_END();
#if PHP_VERSION_ID >= 80400
    zend_release_properties(properties);
#endif
}

PHP_FUNCTION(lib_vars) {
    zend_object* object;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ(object)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value,
                      [&] { return ZVal(BorrowedObject(object).objectVars()); });  // no scope: public only
}

// rangesum(array $numbers): int, sum() again, walked with a range-for.

PHP_FUNCTION(lib_rangesum) {
    HashTable* numbers;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ARRAY_HT(numbers)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        long long sum = 0;
        for (BorrowedArray::Entry entry : BorrowedArray(numbers)) {
            BorrowedValue value = entry.value().deref();
            if (value.isLong()) {
                sum += value.asLong();
            }
        }
        return ZVal(sum);
    });
}

// find(array $values, int $above): int|string|null, the key of the first
// integer (through references too) above $above, null when there is none: a
// search that ends where it finds.

PHP_FUNCTION(raw_find) {
    HashTable* values;
    zend_long above;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(values)
        Z_PARAM_LONG(above)
    ZEND_PARSE_PARAMETERS_END();
    zend_ulong h;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL(values, h, key, value) {
        ZVAL_DEREF(value);
        if (Z_TYPE_P(value) == IS_LONG && Z_LVAL_P(value) > above) {
            if (key != nullptr) {
                RETURN_STR_COPY(key);
            }
            RETURN_LONG(static_cast<zend_long>(h));
        }
    }
    ZEND_HASH_FOREACH_END();
    RETURN_NULL();
}

PHP_FUNCTION(lib_find) {
    HashTable* values;
    zend_long above;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(values)
        Z_PARAM_LONG(above)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        ZVal found;  // IS_UNDEF: the function returns null
        BorrowedArray(values).forEach([&](BorrowedArray::Entry entry) {
            BorrowedValue value = entry.value().deref();
            if (!value.isLong() || value.asLong() <= above) {
                return true;  // on to the next
            }
            found = entry.hasStringKey() ? ZVal(entry.key().share()) : ZVal(entry.index());
            return false;  // the walk ends here
        });
        return found;
    });
}

// merge(array $a, array $b): array, $a with $b merged in deeply, as
// array_replace_recursive: under a key where both hold arrays the two are
// merged, one level down; anywhere else $b's value replaces $a's, or is
// added after $a's keys.

// Merges `from` into `out` in place: one find-or-insert per element of
// `from`; a table there is separated in its slot when shared (SEPARATE_ARRAY,
// as `$a[$k]` fetched for writing does) and merged into.
void rawMergeInto(HashTable* out, HashTable* from) {
    zend_ulong index;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL(from, index, key, value) {
        ZVAL_DEREF(value);
        zval* dest = key != nullptr ? zend_hash_lookup(out, key) : zend_hash_index_lookup(out, index);
        zval* target = dest;
        ZVAL_DEREF(target);
        if (Z_TYPE_P(value) == IS_ARRAY && Z_TYPE_P(target) == IS_ARRAY) {
            SEPARATE_ARRAY(target);
            rawMergeInto(Z_ARRVAL_P(target), Z_ARRVAL_P(value));
        } else {
            zval old;
            ZVAL_COPY_VALUE(&old, dest);
            ZVAL_COPY(dest, value);
            zval_ptr_dtor(&old);
        }
    }
    ZEND_HASH_FOREACH_END();
}

PHP_FUNCTION(raw_merge) {
    HashTable* a;
    HashTable* b;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(a)
        Z_PARAM_ARRAY_HT(b)
    ZEND_PARSE_PARAMETERS_END();
    array_init_size(return_value, zend_hash_num_elements(a));
    HashTable* merged = Z_ARRVAL_P(return_value);
    zend_ulong index;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_KEY_VAL(a, index, key, value) {
        Z_TRY_ADDREF_P(value);
        if (key != nullptr) {
            zend_hash_add_new(merged, key, value);
        } else {
            zend_hash_index_add_new(merged, index, value);
        }
    }
    ZEND_HASH_FOREACH_END();
    rawMergeInto(merged, b);
}

// The same with the library: slot() finds or inserts, tells what the slot
// holds, and turns into the nested writer where it holds a table.
template <class Table>  // a ZendArray or a ZendArray::InPlace
void mergeInto(Table& out, BorrowedArray from) {
    from.forEach([&](BorrowedArray::Entry entry) {
        BorrowedValue value = entry.value().deref();
        ZendArray::Slot dest = out.slot(entry.tableKey());  // found, or null inserted: one lookup
        if (value.isArray() && dest.value().deref().isArray()) {
            ZendArray::InPlace inner = dest.nested();  // separated in its slot when shared
            mergeInto(inner, value.asArray());
        } else {
            (void)dest.assign(value);  // stored: shared once
        }
    });
}

PHP_FUNCTION(lib_merge) {
    HashTable* a;
    HashTable* b;
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_ARRAY_HT(a)
        Z_PARAM_ARRAY_HT(b)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        BorrowedArray first(a);
        ZendArray merged(first.size());
        first.forEach([&](BorrowedArray::Entry entry) {
            (void)merged.addNew(entry.tableKey(), entry.value());  // each of $a's keys is new here
        });
        mergeInto(merged, BorrowedArray(b));
        return ZVal(std::move(merged));
    });
}

PHP_FUNCTION(bench_nop_ref) {
    (void)execute_data;
    (void)return_value;
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_one, 0, 0, 1)
    ZEND_ARG_INFO(0, a)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_INFO_EX(arginfo_two, 0, 0, 2)
    ZEND_ARG_INFO(0, a)
    ZEND_ARG_INFO(0, b)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_INFO_EX(arginfo_three, 0, 0, 3)
    ZEND_ARG_INFO(0, a)
    ZEND_ARG_INFO(0, b)
    ZEND_ARG_INFO(0, c)
ZEND_END_ARG_INFO()
ZEND_BEGIN_ARG_INFO_EX(arginfo_by_ref, 0, 0, 1)
    ZEND_ARG_INFO(1, a)
ZEND_END_ARG_INFO()

}  // namespace

namespace bench {

// clang-format off: one entry a line, as the engine writes its tables
zend_function_entry const functionEntries[] = {
    ZEND_FE(raw_sum, arginfo_one)
    ZEND_FE(lib_sum, arginfo_one)
    ZEND_FE(raw_group, arginfo_two)
    ZEND_FE(lib_group, arginfo_two)
    ZEND_FE(raw_flip, arginfo_one)
    ZEND_FE(lib_flip, arginfo_one)
    ZEND_FE(raw_build, arginfo_one)
    ZEND_FE(lib_build, arginfo_one)
    ZEND_FE(raw_filter, arginfo_by_ref)
    ZEND_FE(lib_filter, arginfo_by_ref)
    ZEND_FE(raw_histogram, arginfo_one)
    ZEND_FE(lib_histogram, arginfo_one)
    ZEND_FE(raw_column, arginfo_three)
    ZEND_FE(lib_column, arginfo_three)
    ZEND_FE(raw_upper, arginfo_one)
    ZEND_FE(lib_upper, arginfo_one)
    ZEND_FALIAS(raw_rangesum, raw_sum, arginfo_one)
    ZEND_FE(lib_rangesum, arginfo_one)
    ZEND_FE(raw_find, arginfo_two)
    ZEND_FE(lib_find, arginfo_two)
    ZEND_FE(raw_map, arginfo_two)
    ZEND_FE(lib_map, arginfo_two)
    ZEND_FE(raw_drain, arginfo_one)
    ZEND_FE(lib_drain, arginfo_one)
    ZEND_FE(raw_vars, arginfo_one)
    ZEND_FE(lib_vars, arginfo_one)
    ZEND_FE(raw_merge, arginfo_two)
    ZEND_FE(lib_merge, arginfo_two)
    ZEND_FE(bench_nop_ref, arginfo_by_ref)
    ZEND_FE_END
};
// clang-format on

}  // namespace bench
