// array_walk.cpp - array_walk(array|object &$array, callable $callback, mixed $arg): true, on the library.
// The 8.4 engine headers declare two functions that the inline
// zend_get_typed_property_info_for_slot calls outside their extern "C"
// block, so C++ code would call them under mangled names no engine has:
// they are declared here first with C linkage, which the headers' own
// declarations then keep.
#include <php_version.h>
#if PHP_VERSION_ID >= 80400
extern "C" {
struct _zend_object;
struct _zval_struct;
struct _zend_property_info;
_zend_property_info* zend_get_property_info_for_slot_slow(_zend_object* object, _zval_struct* slot);
_zend_property_info* zend_lazy_object_get_property_info_for_slot(_zend_object* object, _zval_struct* slot);
}
#endif

#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

namespace {

// An engine position in a table that follows the table through the edits
// PHP code makes while the walk calls it (zend_hash_iterator_add): a
// separation, a growth, a removal of the element it stands on.
class TrackedPosition {
public:
    explicit TrackedPosition(HashTable* table) {
        HashPosition start;
        zend_hash_internal_pointer_reset_ex(table, &start);
        iterator_ = zend_hash_iterator_add(table, start);
    }
    ~TrackedPosition() { zend_hash_iterator_del(iterator_); }
    TrackedPosition(TrackedPosition const&) = delete;
    TrackedPosition& operator=(TrackedPosition const&) = delete;

    uint32_t id() const noexcept { return iterator_; }

private:
    uint32_t iterator_;
};

// The table array_walk walks: an array's, or an object's properties.
HashTable* walkedTable(zval* target) { return Z_TYPE_P(target) == IS_ARRAY ? Z_ARRVAL_P(target) : Z_OBJPROP_P(target); }

}  // namespace

ZEND_NAMED_FUNCTION(builtins::array_walk) {
    zval* target;
    zend_fcall_info fci;
    zend_fcall_info_cache fcc;
    zval* extra = nullptr;
    ZEND_PARSE_PARAMETERS_START(2, 3)
        Z_PARAM_ARRAY_OR_OBJECT_EX(target, 0, 1)  // an array is separated in the caller's variable
        Z_PARAM_FUNC(fci, fcc)
        Z_PARAM_OPTIONAL
        Z_PARAM_ZVAL(extra)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        zhandles::Callable visit = zhandles::Callable::from(fci, fcc);
        HashTable* table = walkedTable(target);
        if (zend_hash_num_elements(table) == 0) {
            return ZVal(true);
        }
        ZVal argument = extra != nullptr ? ZVal(*extra) : ZVal();
        TrackedPosition tracked(table);
        HashPosition pos = EG(ht_iterators)[tracked.id()].pos;
        while (zval* slot = zend_hash_get_current_data_ex(table, &pos)) {
            if (Z_TYPE_P(slot) == IS_INDIRECT) {
                slot = Z_INDIRECT_P(slot);
                if (Z_TYPE_P(slot) == IS_UNDEF) {  // an unset declared property
                    zend_hash_move_forward_ex(table, &pos);
                    continue;
                }
                // A typed property is bound as a reference that keeps its type.
                if (Z_TYPE_P(slot) != IS_REFERENCE && Z_TYPE_P(target) == IS_OBJECT) {
                    if (zend_property_info* info = zend_get_typed_property_info_for_slot(Z_OBJ_P(target), slot)) {
                        ZVAL_NEW_REF(slot, slot);
                        ZEND_REF_ADD_TYPE_SOURCE(Z_REF_P(slot), info);
                    }
                }
            }
            ZVAL_MAKE_REF(slot);  // the callback's by-reference parameter binds to the element
            ZVal element(*slot);
            ZVal key;
            zend_hash_get_current_key_zval_ex(table, key.get(), &pos);
            // On to the next element before the call, as foreach does: the
            // engine moves the position with the edits the callback makes.
            zend_hash_move_forward_ex(table, &pos);
            EG(ht_iterators)[tracked.id()].pos = pos;
            if (extra != nullptr) {
                (void)visit(element, key, argument);
            } else {
                (void)visit(element, key);
            }
            if (Z_TYPE_P(target) != IS_ARRAY && Z_TYPE_P(target) != IS_OBJECT) {
                zend_type_error("Iterated value is no longer an array or object");
                return ZVal();
            }
            // The position first: for an array it separates the table in
            // the variable when the callback left it shared.
            if (Z_TYPE_P(target) == IS_ARRAY) {
                pos = zend_hash_iterator_pos_ex(tracked.id(), target);
                table = Z_ARRVAL_P(target);
            } else {
                table = Z_OBJPROP_P(target);
                pos = zend_hash_iterator_pos(tracked.id(), table);
            }
        }
        return ZVal(true);
    });
}
