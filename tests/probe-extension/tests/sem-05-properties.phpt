--TEST--
zh_properties(): an object's properties read through the indirect slots of its property table
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
#[AllowDynamicProperties]
class Point {
    public $x = 1;
    public $y = 2;
    public $z = [3];
}
$p = new Point;
var_dump(zh_properties($p) === get_object_vars($p));
unset($p->y);
$p->label = 'dynamic';
$p->x = 'changed';
var_dump(zh_properties($p));
var_dump(zh_properties($p) === get_object_vars($p));

$o = (object)['a' => 1, 'b' => 2];
unset($o->a);
$o->{'7'} = 'seven';
var_dump(zh_properties($o));
var_dump(zh_properties($o) === get_object_vars($o), zh_properties($o)[7]);

// The object's own values: a reference property shows the value it stands for.
$value = 'seen';
$p->x = &$value;
var_dump(zh_properties($p)['x']);
var_dump(zh_properties(new stdClass));
?>
--EXPECT--
bool(true)
array(3) {
  ["x"]=>
  string(7) "changed"
  ["z"]=>
  array(1) {
    [0]=>
    int(3)
  }
  ["label"]=>
  string(7) "dynamic"
}
bool(true)
array(2) {
  ["b"]=>
  int(2)
  [7]=>
  string(5) "seven"
}
bool(true)
string(5) "seven"
string(4) "seen"
array(0) {
}
