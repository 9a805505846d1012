--TEST--
Wrong arguments give PHP's ordinary TypeError, ValueError and ArgumentCountError (strict types)
--EXTENSIONS--
zhandles_example
--FILE--
<?php
declare(strict_types=1);

$calls = [
    fn() => zh_dump(),
    fn() => zh_dump(1, '2'),
    fn() => zh_dump(1, -1),
    fn() => zh_dump(1, 1001),
    fn() => zh_build('pairs'),
    fn() => zh_build([], 1),
    fn() => zh_build([['only a key']]),
    fn() => zh_build([['key' => 'k', 'value' => 'v']]),
    fn() => zh_get(null, 'k'),
    fn() => zh_get([], 1.5),
    fn() => zh_get([], null),
    fn() => zh_has([], []),
    fn() => zh_remove('array'),
    fn() => zh_remove([], 'a', new stdClass),
    fn() => zh_remove([1], 0, 1.0),
    fn() => zh_walk([], 'yes'),
    fn() => zh_key_hashes(1),
    fn() => zh_str_compare('a'),
    fn() => zh_str_compare('a', 1),
    fn() => zh_str_find('a', 'b', -1),
    fn() => zh_str_ends_with(null, 'a'),
    fn() => zh_str_hash(['a']),
    fn() => zh_as(1, 'integer'),
    fn() => zh_info(),
    fn() => zh_worked_example(1),
];
foreach ($calls as $call) {
    try {
        $call();
        echo "no error\n";
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
?>
--EXPECT--
ArgumentCountError: zh_dump() expects at least 1 argument, 0 given
TypeError: zh_dump(): Argument #2 ($level) must be of type int, string given
ValueError: zh_dump(): Argument #2 ($level) must be between 0 and 1000
ValueError: zh_dump(): Argument #2 ($level) must be between 0 and 1000
TypeError: zh_build(): Argument #1 ($pairs) must be of type array, string given
TypeError: zh_build(): Argument #2 ($replace) must be of type bool, int given
ValueError: zh_build(): Argument #1 ($pairs) must contain [key, value] pairs
ValueError: zh_build(): Argument #1 ($pairs) must contain [key, value] pairs
TypeError: zh_get(): Argument #1 ($array) must be of type array, null given
TypeError: zh_get(): Argument #2 ($key) must be of type string|int, float given
TypeError: zh_get(): Argument #2 ($key) must be of type string|int, null given
TypeError: zh_has(): Argument #2 ($key) must be of type string|int, array given
TypeError: zh_remove(): Argument #1 ($array) must be of type array, string given
TypeError: zh_remove(): Argument #3 must be of type string|int, stdClass given
TypeError: zh_remove(): Argument #3 must be of type string|int, float given
TypeError: zh_walk(): Argument #2 ($reverse) must be of type bool, string given
TypeError: zh_key_hashes(): Argument #1 ($array) must be of type array, int given
ArgumentCountError: zh_str_compare() expects exactly 2 arguments, 1 given
TypeError: zh_str_compare(): Argument #2 ($b) must be of type string, int given
ValueError: zh_str_find(): Argument #3 ($offset) must be greater than or equal to 0
TypeError: zh_str_ends_with(): Argument #1 ($haystack) must be of type string, null given
TypeError: zh_str_hash(): Argument #1 ($string) must be of type string, array given
ValueError: zh_as(): Argument #2 ($type) must be one of "bool", "int", "float", "string" or "array"
ArgumentCountError: zh_info() expects exactly 1 argument, 0 given
ArgumentCountError: zh_worked_example() expects exactly 0 arguments, 1 given
