--TEST--
zhandles_builtins: the lists array_pad, array_slice, array_chunk, array_map and array_merge_recursive fill in place, as the built-ins leave them
--EXTENSIONS--
zhandles_builtins
--FILE--
<?php
// Lists the twins fill in place: their keys, values and references as the
// built-ins leave them, and the next append's key.
function show(string $what, array $r): void {
    $r[] = 'next';
    echo $what, ': ', json_encode($r), ' list ', var_export(array_is_list($r), true), "\n";
}
$ref = 'shared';
$list = [1, 'two', [3], &$ref, 5.5];
unset($list[1]);                       // a hole
show('pad +7', array_pad($list, 7, 'p'));
show('pad -7', array_pad($list, -7, [0]));
show('pad 2', array_pad($list, 2, 0));
$pad = new stdClass;
$padded = array_pad([], 3, $pad);
$padded[1]->x = 1;                     // one object in every slot
show('pad object', array_map(fn($o) => isset($o->x), $padded));
show('pad hash', array_pad(['a' => 1, 5 => 2], 4, null));
show('slice 1', array_slice($list, 1));
show('slice 1 2', array_slice($list, 1, 2));
show('slice -2', array_slice($list, -2));
show('slice keys', array_slice($list, 1, null, true));
show('slice hash', array_slice(['a' => 1, 9 => 2, 3], 1));
$sliced = array_slice($list, 2);
$sliced[0] = 'changed';                // the reference is shared with $ref
echo 'ref after slice: ', $ref, "\n";
$ref = 'shared';
echo 'chunk: ', json_encode(array_chunk($list, 2)), "\n";
echo 'chunk keys: ', json_encode(array_chunk($list, 2, true)), "\n";
show('map null', array_map(null, [1, 2, 3], ['a']));
$rows = array_map(null, [1, 2], [&$ref, 'b']);
$rows[0][1] = 'through';
echo 'ref after map: ', $ref, "\n";
$ref = 'shared';
show('merge', array_merge_recursive($list, [9, 'k' => 1]));
show('merge hash', array_merge_recursive(['k' => [1], 4 => 'x'], ['k' => [2], 'y']));
$m = array_merge_recursive([&$ref], [1]);
$m[0] = 'merged';
echo 'ref after merge: ', $ref, "\n";
--EXPECT--
pad +7: [1,[3],"shared",5.5,"p","p","p","next"] list true
pad -7: [[0],[0],[0],1,[3],"shared",5.5,"next"] list true
pad 2: {"0":1,"2":[3],"3":"shared","4":5.5,"5":"next"} list false
pad object: [true,true,true,"next"] list true
pad hash: {"a":1,"0":2,"1":null,"2":null,"3":"next"} list false
slice 1: [[3],"shared",5.5,"next"] list true
slice 1 2: [[3],"shared","next"] list true
slice -2: ["shared",5.5,"next"] list true
slice keys: {"2":[3],"3":"shared","4":5.5,"5":"next"} list false
slice hash: [2,3,"next"] list true
ref after slice: changed
chunk: [[1,[3]],["shared",5.5]]
chunk keys: [{"0":1,"2":[3]},{"3":"shared","4":5.5}]
map null: [[1,"a"],[2,null],[3,null],"next"] list true
ref after map: through
merge: {"0":1,"1":[3],"2":"shared","3":5.5,"4":9,"k":1,"5":"next"} list false
merge hash: {"k":[1,2],"0":"x","1":"y","2":"next"} list false
ref after merge: merged
