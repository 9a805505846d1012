/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 619a96dd1f196b86b5c32a3a30e1fd13750cc279 */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_dump_indents, 0, 1, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, level, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_get, 0, 1, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_table, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_counts, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_store, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_startup_dump, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_zh_startup_nested arginfo_zh_startup_table

#define arginfo_zh_startup_into arginfo_zh_startup_table

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_request_persistent, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, values, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_self_cycle, 0, 0, IS_VOID, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, payload, IS_STRING, 0, "\"\"")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_global_sum, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_object_vars, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, follow, _IS_BOOL, 0, "true")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_property_count, 0, 1, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_push_ref, 0, 2, IS_VOID, 0)
	ZEND_ARG_TYPE_INFO(1, list, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_tag, 0, 3, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(1, rows, IS_ARRAY, 0)
	ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG|MAY_BE_STRING, NULL)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_try_add, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_kept, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_with, 0, 3, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, array, IS_ARRAY, 0)
	ZEND_ARG_TYPE_MASK(0, key, MAY_BE_LONG|MAY_BE_STRING, NULL)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_assign, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(1, target, IS_MIXED, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_properties, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, object, IS_OBJECT, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zh_split, 0, 2, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, text, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, separator, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_zh_module_string arginfo_zh_startup_table


ZEND_FUNCTION(zh_dump_indents);
/* A key the table lacks comes back as null, since an empty result of at() is replaced by
   makeNull() before it is returned. */
ZEND_FUNCTION(zh_startup_get);
ZEND_FUNCTION(zh_startup_table);
/* For "answer", an integer, the value row reads [-1, -1, -1]; for an unknown key it reads [0, 0,
   0]. */
ZEND_FUNCTION(zh_startup_counts);
ZEND_FUNCTION(zh_startup_store);
ZEND_FUNCTION(zh_startup_dump);
/* The refusal it reports was recorded once at module start-up, so buildStartupTable() has to run
   before buildStartupConfig(). */
ZEND_FUNCTION(zh_startup_nested);
/* The edits are chained with &&: the first one refused skips those after it, and the returned
   table then lacks their keys. */
ZEND_FUNCTION(zh_startup_into);
/* Three input values give four answers, the last one for the nested list added after the loop. */
ZEND_FUNCTION(zh_request_persistent);
/* An omitted payload leaves the pointer null and stores no "payload" key, whereas an explicit
   empty string is stored. */
ZEND_FUNCTION(zh_self_cycle);
/* References are followed and other types skipped: globals 2, a reference to it and "3" add up to
   4. */
ZEND_FUNCTION(zh_global_sum);
/* Names are passed on as they stand here, while zh_properties wraps them in PhpKey. */
ZEND_FUNCTION(zh_object_vars);
ZEND_FUNCTION(zh_property_count);
/* The list is taken by reference, so the append reaches the caller's variable; the body checks for
   an array itself and raises the type error. */
ZEND_FUNCTION(zh_push_ref);
/* The count is read before the insert, and the insert's own answer is dropped. */
ZEND_FUNCTION(zh_tag);
ZEND_FUNCTION(zh_try_add);
/* Calls with 1 and then 2 return [1] and [1, 2]; request shutdown releases the table, so the next
   request starts empty. */
ZEND_FUNCTION(zh_kept);
/* A numeric string key meets its integer twin: [5 => 'a'] with "5" and 'b' gives [5 => 'b']. */
ZEND_FUNCTION(zh_with);
ZEND_FUNCTION(zh_assign);
ZEND_FUNCTION(zh_properties);
/* "a,,b" split by "," gives "a", "" and "b", and an empty text gives one empty piece. An empty
   separator is rejected first because it would match at 0 forever without shortening the text. */
ZEND_FUNCTION(zh_split);
ZEND_FUNCTION(zh_module_string);


/* The module entry hands this table to the engine, which registers entries until the ZEND_FE_END
   terminator. Each row takes a handler's address, hence the declarations above. */
static const zend_function_entry ext_functions[] = {
	ZEND_FE(zh_dump_indents, arginfo_zh_dump_indents)
	ZEND_FE(zh_startup_get, arginfo_zh_startup_get)
	ZEND_FE(zh_startup_table, arginfo_zh_startup_table)
	ZEND_FE(zh_startup_counts, arginfo_zh_startup_counts)
	ZEND_FE(zh_startup_store, arginfo_zh_startup_store)
	ZEND_FE(zh_startup_dump, arginfo_zh_startup_dump)
	ZEND_FE(zh_startup_nested, arginfo_zh_startup_nested)
	ZEND_FE(zh_startup_into, arginfo_zh_startup_into)
	ZEND_FE(zh_request_persistent, arginfo_zh_request_persistent)
	ZEND_FE(zh_self_cycle, arginfo_zh_self_cycle)
	ZEND_FE(zh_global_sum, arginfo_zh_global_sum)
	ZEND_FE(zh_object_vars, arginfo_zh_object_vars)
	ZEND_FE(zh_property_count, arginfo_zh_property_count)
	ZEND_FE(zh_push_ref, arginfo_zh_push_ref)
	ZEND_FE(zh_tag, arginfo_zh_tag)
	ZEND_FE(zh_try_add, arginfo_zh_try_add)
	ZEND_FE(zh_kept, arginfo_zh_kept)
	ZEND_FE(zh_with, arginfo_zh_with)
	ZEND_FE(zh_assign, arginfo_zh_assign)
	ZEND_FE(zh_properties, arginfo_zh_properties)
	ZEND_FE(zh_split, arginfo_zh_split)
	ZEND_FE(zh_module_string, arginfo_zh_module_string)
	ZEND_FE_END
};
