--TEST--
A by-value foreach keeps walking the elements it started with while a callback edits the array from C++, by value or by reference, as it does for PHP's own edits
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
// The callback edits the array from inside the loop's body: through a handle
// that shares it (refused), through a by-reference argument (separated from
// the array the loop holds), and, for comparison, with PHP's own assignments.
function walk(array $start, callable $edit): array {
    $a = $start;
    $seen = [];
    foreach ($a as $k => $v) {
        $seen[] = [$k, $v];
        if ($k === 0) {
            $edit($a);
        }
    }
    return [$seen, $a];
}
function native(array &$a): void {
    if (zh_try_add($a, 'by value') !== false) {
        echo "an edit of a shared table was accepted\n";
    }
    zh_push_ref($a, 'pushed');
    zh_tag($a, 'tagged', true);
}
function php(array &$a): void {
    $a[] = 'pushed';
    $a['tagged'] = true;
}
foreach (['packed' => [1, 2, 3], 'hash' => ['x' => 1, 0 => 2, 'y' => 3], 'built' => range(1, random_int(3, 3))] as $name => $start) {
    [$seen, $after] = walk($start, 'native');
    [$phpSeen, $phpAfter] = walk($start, 'php');
    echo $name, ": the loop saw ", json_encode($seen), ", the same as for PHP's edits: ",
        var_export($seen === $phpSeen, true), "; afterwards ", json_encode($after), ", as PHP's: ",
        var_export($after === $phpAfter, true), "\n";
}

// The array a by-value function argument holds, edited from C++ during a foreach over it.
$list = [10, 20];
$seen = [];
foreach ($list as $v) {
    $seen[] = $v;
    var_dump(zh_try_add($list, 30));  // refused: the loop and $list hold the table
    $with = zh_with($list, 'w', $v);  // a copy of its own, edited and returned
}
var_dump($seen, $list === [10, 20], $with === [10, 20, 'w' => 20]);

// A nested array walked while its slot is edited by reference, and a
// variable bound by reference (the loop walks the array, not the reference).
$data = ['list' => [1, 2]];
$seen = [];
foreach ($data['list'] as $v) {
    $seen[] = $v;
    zh_push_ref($data['list'], $v * 10);
}
$bound = [1, 2];
$ref = &$bound;
foreach ($bound as $v) {
    $seen[] = $v;
    zh_push_ref($ref, $v * 100);
}
echo json_encode($seen), ' ', json_encode($data), ' ', json_encode($bound), "\n";
?>
--EXPECT--
packed: the loop saw [[0,1],[1,2],[2,3]], the same as for PHP's edits: true; afterwards {"0":1,"1":2,"2":3,"3":"pushed","tagged":true}, as PHP's: true
hash: the loop saw [["x",1],[0,2],["y",3]], the same as for PHP's edits: true; afterwards {"x":1,"0":2,"y":3,"1":"pushed","tagged":true}, as PHP's: true
built: the loop saw [[0,1],[1,2],[2,3]], the same as for PHP's edits: true; afterwards {"0":1,"1":2,"2":3,"3":"pushed","tagged":true}, as PHP's: true
bool(false)
bool(false)
array(2) {
  [0]=>
  int(10)
  [1]=>
  int(20)
}
bool(true)
bool(true)
[1,2,1,2] {"list":[1,2,10,20]} [1,2,100,200]
