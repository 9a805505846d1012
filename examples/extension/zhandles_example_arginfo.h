/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 502ac3fffb06a55a75d0e47e00092b953ed00b1a */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_dump, 0, 1, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, level, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_build, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, pairs, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, replace, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_get, 0, 2, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG|MAY_BE_STRING, NULL)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, default, IS_MIXED, 0, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_has, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG|MAY_BE_STRING, NULL)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_remove, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_VARIADIC_TYPE_MASK(0, keys, MAY_BE_LONG|MAY_BE_STRING, NULL)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_walk, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, reverse, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_sum, 0, 1, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_zh_find, 0, 2, MAY_BE_LONG|MAY_BE_STRING|MAY_BE_NULL)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, above, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_filter_odd, 0, 1, IS_VOID, 0)
	ZEND_ARG_TYPE_INFO(1, numbers, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_key_hashes, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_str_compare, 0, 2, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, a, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, b, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_zh_str_find, 0, 2, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, haystack, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, needle, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, offset, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_str_ends_with, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, haystack, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, suffix, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_str_hash, 0, 1, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, string, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_as, 0, 2, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, type, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_info, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_worked_example, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_zh_element_kinds arginfo_zh_key_hashes

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_group_by, 0, 2, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, rows, IS_ARRAY, 0)
	ZEND_ARG_TYPE_MASK(0, column, MAY_BE_LONG|MAY_BE_STRING, NULL)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_merge_deep, 0, 2, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, into, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, from, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_map, 0, 2, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, callback, IS_CALLABLE, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_collect, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_OBJ_TYPE_MASK(0, values, Traversable, MAY_BE_ARRAY, NULL)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_public_vars, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_walk_calling, 0, 2, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(1, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, callback, IS_CALLABLE, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_read_property, 0, 2, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
	ZEND_ARG_TYPE_INFO(0, name, IS_STRING, 0)
ZEND_END_ARG_INFO()


ZEND_FUNCTION(zh_dump);
/* One argument is enough for a call: the bool is optional and false by default. The body must
   parse its arguments to the same shape as the arginfo, because for an internal function the
   arginfo drives reflection, named arguments and by-reference passing, while release builds of PHP
   do not check the passed types against it. */
ZEND_FUNCTION(zh_build);
/* The key is declared by a type mask rather than a single type, so the body has to handle an int
   and a string alike. The third argument is null when the caller leaves it out. */
ZEND_FUNCTION(zh_get);
ZEND_FUNCTION(zh_has);
/* Only the array is required. The keys are variadic, so a call may pass none of them, and each one
   may be an int or a string. */
ZEND_FUNCTION(zh_remove);
ZEND_FUNCTION(zh_walk);
ZEND_FUNCTION(zh_sum);
/* The result may be an int, a string or null. A caller has to compare with === to tell null from
   the int 0 or an empty string, since == treats them as equal. */
ZEND_FUNCTION(zh_find);
/* The argument goes by reference (the leading 1 in its arginfo) and the return type is void, so a
   result can come back only through the caller's own variable. A literal array cannot be passed
   here. */
ZEND_FUNCTION(zh_filter_odd);
ZEND_FUNCTION(zh_key_hashes);
ZEND_FUNCTION(zh_str_compare);
/* The result is an int or false, and an int 0 equals false under ==, so callers need === here. */
ZEND_FUNCTION(zh_str_find);
ZEND_FUNCTION(zh_str_ends_with);
ZEND_FUNCTION(zh_str_hash);
ZEND_FUNCTION(zh_as);
ZEND_FUNCTION(zh_info);
ZEND_FUNCTION(zh_worked_example);
/* This one has no arginfo of its own: the name is a macro for arginfo_zh_key_hashes, one required
   array in and an array out. If either signature changes, the two can no longer share it. */
ZEND_FUNCTION(zh_element_kinds);
ZEND_FUNCTION(zh_group_by);
ZEND_FUNCTION(zh_merge_deep);
ZEND_FUNCTION(zh_map);
/* The argument may be an array or a Traversable object, so the body has to cope with a plain table
   and with an iterator. */
ZEND_FUNCTION(zh_collect);
ZEND_FUNCTION(zh_public_vars);
/* The array comes by reference, so PHP code run through the callback may change or replace the
   same variable while the call is still running. */
ZEND_FUNCTION(zh_walk_calling);
ZEND_FUNCTION(zh_read_property);


/* Each row ties a function to its arginfo; the engine reads the rows in order until the empty one
   from ZEND_FE_END, so new rows go before it. The table is static, which gives each source that
   includes this header a copy of its own. */
static const zend_function_entry ext_functions[] = {
	ZEND_FE(zh_dump, arginfo_zh_dump)
	ZEND_FE(zh_build, arginfo_zh_build)
	ZEND_FE(zh_get, arginfo_zh_get)
	ZEND_FE(zh_has, arginfo_zh_has)
	ZEND_FE(zh_remove, arginfo_zh_remove)
	ZEND_FE(zh_walk, arginfo_zh_walk)
	ZEND_FE(zh_sum, arginfo_zh_sum)
	ZEND_FE(zh_find, arginfo_zh_find)
	ZEND_FE(zh_filter_odd, arginfo_zh_filter_odd)
	ZEND_FE(zh_key_hashes, arginfo_zh_key_hashes)
	ZEND_FE(zh_str_compare, arginfo_zh_str_compare)
	ZEND_FE(zh_str_find, arginfo_zh_str_find)
	ZEND_FE(zh_str_ends_with, arginfo_zh_str_ends_with)
	ZEND_FE(zh_str_hash, arginfo_zh_str_hash)
	ZEND_FE(zh_as, arginfo_zh_as)
	ZEND_FE(zh_info, arginfo_zh_info)
	ZEND_FE(zh_worked_example, arginfo_zh_worked_example)
	ZEND_FE(zh_element_kinds, arginfo_zh_element_kinds)
	ZEND_FE(zh_group_by, arginfo_zh_group_by)
	ZEND_FE(zh_merge_deep, arginfo_zh_merge_deep)
	ZEND_FE(zh_map, arginfo_zh_map)
	ZEND_FE(zh_collect, arginfo_zh_collect)
	ZEND_FE(zh_public_vars, arginfo_zh_public_vars)
	ZEND_FE(zh_walk_calling, arginfo_zh_walk_calling)
	ZEND_FE(zh_read_property, arginfo_zh_read_property)
	ZEND_FE_END
};
