--TEST--
zh_public_vars turns an object into an array as get_object_vars does from outside the class: public, typed, readonly, magic and dynamic properties
--EXTENSIONS--
zhandles_example
--FILE--
<?php
class Base { private $hidden = 'base'; protected $kept = 'kept'; public $inherited = 'i'; }
class Point extends Base {
    public int $x = 1;
    public ?string $label = null;
    public readonly int $id;
    public int $uninitialized;
    private string $secret = 's';
    public function __construct() { $this->id = 9; }
    public function __get($n) { return "magic $n"; }
}
#[AllowDynamicProperties]
class Open {}
$p = new Point;
$p->x = 5;
$o = new Open;
$o->dyn = [1];
$o->{'12'} = 'numeric name';
$ref = 'by reference';
$o->r = &$ref;
$objects = [$p, $o, new stdClass, (object) ['a' => 1, 7 => 'seven'], fn() => 1];
foreach ($objects as $object) {
    $ours = zh_public_vars($object);
    echo get_debug_type($object), ': ', $ours === get_object_vars($object) ? "as get_object_vars" : "DIFFERENT", "\n";
}
var_dump(zh_public_vars($p));
?>
--EXPECT--
Point: as get_object_vars
Open: as get_object_vars
stdClass: as get_object_vars
stdClass: as get_object_vars
Closure: as get_object_vars
array(4) {
  ["inherited"]=>
  string(1) "i"
  ["x"]=>
  int(5)
  ["label"]=>
  NULL
  ["id"]=>
  int(9)
}
