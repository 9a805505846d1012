--TEST--
zh_dump() of scalars, strings, objects and resources, at several levels
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$cases = [
    [null, 0], [false, 0], [true, 2], [-5, 0], [PHP_INT_MIN, 0],
    [1.5, 0], [1.0, 0], [1e20, 0], [2.5e-5, 1], [-0.0, 0], [NAN, 0], [INF, 0],
    ["", 0], ["abc", 1], ["a\0bc", 0], [str_repeat("ab", 2), 0],
    [new stdClass, 1], [STDIN, 0], [function () {}, 0],
];
foreach ($cases as [$value, $level]) {
    echo '[', zh_dump($value, $level), "]\n";
}
?>
--EXPECT--
[NULL]
[bool(false)]
[    bool(true)]
[int(-5)]
[int(-9223372036854775808)]
[double(1.5)]
[double(1)]
[double(1e+20)]
[  double(2.5e-05)]
[double(-0)]
[double(nan)]
[double(inf)]
[string(0) ""]
[  string(3) "abc"]
[string(4) "a"]
[string(4) "abab"]
[  OBJECT]
[RESOURCE]
[OBJECT]
