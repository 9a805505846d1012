--TEST--
zh_walk_calling calls back for each element of a by-reference array the callback edits (appends, unsets): the walk goes on as foreach by value, nothing freed is read
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$edits = [
    'appends' => function ($k) use (&$a) { $a[] = "added after $k"; },
    'unsets the next' => function ($k) use (&$a) { unset($a[$k + 1]); },
    'unsets everything' => function ($k) use (&$a) { $a = []; },
    'grows it into a hash' => function ($k) use (&$a) { for ($i = 0; $i < 100; $i++) { $a["k$i"] = str_repeat('x', $i); } },
    'frees the values' => function ($k) use (&$a) { foreach ($a as $j => $v) { $a[$j] = null; } },
];
foreach ($edits as $name => $edit) {
    $a = [str_repeat('a', 3), str_repeat('b', 3), str_repeat('c', 3)];
    $visited = zh_walk_calling($a, $edit);
    $after = $a;
    $a = [str_repeat('a', 3), str_repeat('b', 3), str_repeat('c', 3)];
    $seen = [];
    foreach ($a as $k => $v) { $seen[] = $v; $edit($k); }
    printf("%s: %s, %s, %d left\n", $name, $visited === $seen ? "visited as foreach" : "DIFFERENT",
           $after === $a ? "edits as foreach's" : "EDITS DIFFER", count($after));
}
?>
--EXPECT--
appends: visited as foreach, edits as foreach's, 6 left
unsets the next: visited as foreach, edits as foreach's, 1 left
unsets everything: visited as foreach, edits as foreach's, 0 left
grows it into a hash: visited as foreach, edits as foreach's, 103 left
frees the values: visited as foreach, edits as foreach's, 3 left
