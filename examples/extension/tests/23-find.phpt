--TEST--
zh_find stops its forEach walk at the first match: the key found as foreach finds it, holes skipped, references followed
--EXTENSIONS--
zhandles_example
--FILE--
<?php
function php_find(array $array, int $above): int|string|null {
    foreach ($array as $k => $v) {
        if (is_int($v) && $v > $above) {
            return $k;
        }
    }
    return null;
}
$packed = range(0, 20);
unset($packed[0], $packed[11], $packed[20]);       // holes at both ends and inside
$n = 40;
$hash = ['a' => '50', 'b' => &$n, 7 => 60, 'c' => 70];
unset($hash[7]);
$two = ['x' => 1, 'y' => 9, 'z' => 10];              // the first match, not the last
$cases = [['packed', $packed, 5], ['packed, at a hole', $packed, 11], ['packed, none', $packed, 20],
          ['hash, through a reference', $hash, 30], ['hash, after a hole', $hash, 40], ['hash, none', $hash, 70],
          ['the first of two', $two, 5], ['empty', [], 0]];
foreach ($cases as [$name, $array, $above]) {
    $found = zh_find($array, $above);
    printf("%s: %s %s\n", $name, var_export($found, true), $found === php_find($array, $above) ? "same as foreach" : "DIFFERENT");
}
?>
--EXPECT--
packed: 6 same as foreach
packed, at a hole: 12 same as foreach
packed, none: NULL same as foreach
hash, through a reference: 'b' same as foreach
hash, after a hole: 'c' same as foreach
hash, none: NULL same as foreach
the first of two: 'y' same as foreach
empty: NULL same as foreach
