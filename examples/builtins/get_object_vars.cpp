// get_object_vars.cpp - get_object_vars(object $object): array, on the library.
#include "builtins.h"

#include <zhandles/Boundary.h>
#include <zhandles/zhandles.h>

ZEND_NAMED_FUNCTION(builtins::get_object_vars) {
    zend_object* object;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_OBJ(object)
    ZEND_PARSE_PARAMETERS_END();
    zhandles::guarded(return_value, [&] {
        // The properties the calling code's scope may see, as PHP shows them.
        return ZVal(BorrowedObject(object).objectVars(zend_get_executed_scope()));
    });
}
