--TEST--
zh_filter_odd removes entries in one removeIf walk, as array_filter keeps the rest; copies keep theirs
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$n = 7;
$cases = [
    'packed' => range(0, 20),
    'packed, odd tail' => [2, 4, 5, 7, 9],
    'hash' => ['a' => 1, 'b' => 2, 5 => 3, 'c' => 'x', 'd' => 4.0, 9 => -5, 'e' => 10],
    'reference' => ['r' => &$n, 's' => 8],
    'all odd' => [1, 3, 5],
    'empty' => [],
];
foreach ($cases as $name => $array) {
    $expected = array_filter($array, fn($v) => !(is_int($v) && $v % 2 != 0));
    $copy = $array;        // shares the table: the filter must separate
    zh_filter_odd($array);
    printf("%s: %s%s\n", $name, $array === $expected ? "as array_filter" : "DIFFERENT",
           $copy === $cases[$name] ? ", copy untouched" : ", COPY CHANGED");
    $array[] = 'appended';  // the table is still a sound one to write
}
$list = [1, 2, 3];
$alias = &$list;
zh_filter_odd($alias);
var_dump($list);

// Shared with another variable, then made a reference: the table inside the
// reference is separated, the other variable keeps every element.
$list = [1, 2, 3, 4, 'k' => 5];
$other = $list;
$alias = &$list;
zh_filter_odd($alias);
var_dump($list === [1 => 2, 3 => 4], $alias === $list, $other === [1, 2, 3, 4, 'k' => 5]);
$alias[] = 6;  // still one table for both names
var_dump(count($list), count($other));

// An element that is a reference to an odd number goes; the referenced variable stays.
$odd = 9;
$list = ['r' => &$odd, 'even' => 2];
zh_filter_odd($list);
var_dump($list, $odd);
?>
--EXPECT--
packed: as array_filter, copy untouched
packed, odd tail: as array_filter, copy untouched
hash: as array_filter, copy untouched
reference: as array_filter, copy untouched
all odd: as array_filter, copy untouched
empty: as array_filter, copy untouched
array(1) {
  [1]=>
  int(2)
}
bool(true)
bool(true)
bool(true)
int(3)
int(5)
array(1) {
  ["even"]=>
  int(2)
}
int(9)
