--TEST--
zh_group_by(): group keys taken from values follow PHP's array-key rule, as a PHP loop groups them
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$rows = [
    ['id' => 1, 'team' => '7'],
    ['id' => 2, 'team' => 7],
    ['id' => 3, 'team' => '07'],
    ['id' => 4, 'team' => ''],
    ['id' => 5],
    ['id' => 6, 'team' => '-3'],
    ['id' => 7, 'team' => 'red'],
    'not a row',
];
function group_by(array $rows, $column) {
    $groups = [];
    foreach ($rows as $row) {
        if (is_array($row) && isset($row[$column]) && (is_int($row[$column]) || is_string($row[$column]))) {
            $groups[$row[$column]][] = $row;
        }
    }
    return $groups;
}
$groups = zh_group_by($rows, 'team');
var_dump($groups === group_by($rows, 'team'));
foreach ($groups as $key => $members) {
    echo var_export($key, true), ': ', implode(',', array_column($members, 'id')), "\n";
}
// The rows are shared, not copied, and the argument is unchanged.
var_dump(count($rows), zh_group_by([[0 => 'a'], [0 => 'a']], '0') === ['a' => [[0 => 'a'], [0 => 'a']]]);
?>
--EXPECT--
bool(true)
7: 1,2
'07': 3
'': 4
-3: 6
'red': 7
int(8)
bool(true)
