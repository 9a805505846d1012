--TEST--
Copying an object's property table: indirect slots are refused, read through them to copy; the size leaves out unset declared properties
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
#[AllowDynamicProperties]
class Point {
    public $x = 1;
    public $y = 'why';
    public $list = [1, 2];
}
$p = new Point;
$p->dynamic = 'added';
unset($p->x);

$followed = zh_object_vars($p);
var_dump($followed);
var_dump($followed === get_object_vars($p));
// Without reading through them, the declared properties' indirect slots are refused.
var_dump(zh_object_vars($p, false));
var_dump(zh_property_count($p), count(get_object_vars($p)));

// The copy stands on its own once the object is gone.
unset($p);
echo json_encode($followed), "\n";
?>
--EXPECT--
array(3) {
  ["y"]=>
  string(3) "why"
  ["list"]=>
  array(2) {
    [0]=>
    int(1)
    [1]=>
    int(2)
  }
  ["dynamic"]=>
  string(5) "added"
}
bool(true)
array(1) {
  ["dynamic"]=>
  string(5) "added"
}
int(3)
int(3)
{"y":"why","list":[1,2],"dynamic":"added"}
