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
// Many rows, keys of every kind, against the same loop in PHP; the groups'
// tables are the function's own, each edited in its slot in the result.
mt_srand(7);
$many = [];
$keys = ['7', 7, '07', 'x', '', '-3', -3, 'y'];
for ($i = 0; $i < 300; $i++) {
    $many[] = ['id' => $i, 'k' => $keys[mt_rand(0, count($keys) - 1)], 'n' => [$i]];
}
$manyCopy = $many;
$grouped = zh_group_by($many, 'k');
var_dump($grouped === group_by($many, 'k'), $many === $manyCopy, count($grouped));
var_dump(zh_group_by($many, 'id') === group_by($many, 'id'), zh_group_by($many, 'n') === []);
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
bool(true)
bool(true)
int(6)
bool(true)
bool(true)
int(8)
bool(true)
