--TEST--
zh_walk(): the iterators visit what foreach visits, forwards and backwards, skipping deleted slots
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$hash = ['a' => 1, 7 => 'seven', 'b' => [2]];
unset($hash[7]);
$hash['c'] = 3;
$holes = [1, 2, 3, 4];
unset($holes[0], $holes[2]);
$big = range(0, 999);
foreach ($big as $i => $_) {
    if ($i % 3 == 0) {
        unset($big[$i]);
    }
}
$big['tail'] = 'string key after the holes';
$value = 'referenced';
$refs = ['r' => &$value];

$cases = ['empty' => [], 'hash' => $hash, 'packed with holes' => $holes, 'big' => $big, 'references' => $refs];
foreach ($cases as $name => $array) {
    $expected = [];
    foreach ($array as $k => $v) {
        $expected[] = [$k, $v];
    }
    printf("%-17s forward=%s reverse=%s\n", $name, var_export(zh_walk($array) === $expected, true),
        var_export(zh_walk($array, true) === array_reverse($expected), true));
}
echo json_encode(zh_walk($hash)), "\n", json_encode(zh_walk($holes, true)), "\n";

// Values behind references come out as plain values.
$walked = zh_walk($refs);
$value = 'changed';
var_dump($walked[0][1]);
?>
--EXPECT--
empty             forward=true reverse=true
hash              forward=true reverse=true
packed with holes forward=true reverse=true
big               forward=true reverse=true
references        forward=true reverse=true
[["a",1],["b",[2]],["c",3]]
[[3,4],[1,2]]
string(10) "referenced"
