--TEST--
zh_sum walks with forEach: every live element once, holes skipped, references followed
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$packed = range(1, 100);
unset($packed[0], $packed[50], $packed[99]);       // holes at both ends and inside
$hash = ['a' => 5, 'b' => 'x', 7 => 11, 'c' => 2.5, 'd' => -3];
unset($hash['a']);
$n = 40;
$ref = ['r' => &$n, 's' => 2];
$cases = ['packed' => $packed, 'hash' => $hash, 'reference' => $ref, 'empty' => [],
          'packed, all removed' => (function () { $a = [1, 2]; unset($a[0], $a[1]); return $a; })()];
foreach ($cases as $name => $array) {
    $ints = array_filter($array, 'is_int');
    printf("%s: %d %s\n", $name, zh_sum($array), zh_sum($array) === array_sum($ints) ? "same as array_sum" : "DIFFERENT");
}
?>
--EXPECT--
packed: 4898 same as array_sum
hash: 8 same as array_sum
reference: 42 same as array_sum
empty: 0 same as array_sum
packed, all removed: 0 same as array_sum
