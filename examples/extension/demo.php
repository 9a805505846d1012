<?php
// demo.php - runs the zhandles example extension's functions on values a script makes.

echo "The worked example, a table built in C++ that holds itself:\n";
echo zh_worked_example(), "\n\n";

echo "A script's array, with a hole and a reference, dumped at level 1:\n";
$list = [10, 20, 30];
unset($list[1]);
$shared = 'shared';
echo zh_dump(['list' => $list, 'ref' => &$shared, -1 => 2.5e-5, 'object' => new stdClass], 1), "\n\n";

echo "Built from [key, value] pairs with add() and with insert():\n";
$pairs = [['a', 1], [null, 'appended'], ['5', 'five'], ['a', 2]];
echo '  add:    ', json_encode(zh_build($pairs)), "\n";
echo '  insert: ', json_encode(zh_build($pairs, true)), "\n\n";

$table = ['name' => 'abc', 7 => 42, 'list' => [1.5, true]];
echo "Lookups and removal:\n";
printf("  zh_get(\$table, 'name') = %s, zh_has(\$table, '7') = %s, zh_has(\$table, 'x') = %s\n",
    var_export(zh_get($table, 'name'), true), var_export(zh_has($table, '7'), true), var_export(zh_has($table, 'x'), true));
echo '  zh_remove($table, 7): ', json_encode(zh_remove($table, 7)), "\n\n";

echo "Walks forwards and backwards:\n";
echo '  ', json_encode(zh_walk($table)), "\n  ", json_encode(zh_walk($table, true)), "\n\n";

echo "Strings:\n";
printf("  compare('abc', 'abd') = %d, find('abcabc', 'bc', 2) = %s, ends_with('abcabc', 'ab') = %s\n",
    zh_str_compare('abc', 'abd'), var_export(zh_str_find('abcabc', 'bc', 2), true),
    var_export(zh_str_ends_with('abcabc', 'ab'), true));
$key = 'name';
printf("  hash('%s') = %d, and the engine stored %d in the table's bucket\n\n",
    $key, zh_str_hash($key), zh_key_hashes($table)[$key]);

echo "Typed access that does not match, as the script sees it:\n";
foreach ([['abc', 'int'], [42, 'string'], [[1], 'array']] as [$value, $type]) {
    try {
        printf("  zh_as(%s, '%s') = %s\n", json_encode($value), $type, json_encode(zh_as($value, $type)));
    } catch (RuntimeException $e) {
        printf("  zh_as(%s, '%s') threw %s: %s\n", json_encode($value), $type, get_class($e), $e->getMessage());
    }
}
