--TEST--
A dump called back from var_dump, print_r and json_encode leaves their recursion guard as it found it
--EXTENSIONS--
zhandles_example
--FILE--
<?php
// The object is inside the array that is being dumped, and dumps that same
// array with the library from its hooks, then hands it back.
class Inspected implements JsonSerializable {
    public $data;
    public function __debugInfo(): array {
        echo "-- the library's dump, from __debugInfo:\n", zh_dump($this->data), "\n-- end\n";
        return ['data' => $this->data];
    }
    public function jsonSerialize(): mixed {
        echo "-- the library's dump, from jsonSerialize:\n", zh_dump($this->data, 1), "\n-- end\n";
        return $this->data;
    }
}
$a = ['n' => 1, 'list' => [2, 3]];
$o = new Inspected;
$o->data = &$a;
$a['o'] = $o;

var_dump($a);
echo "== print_r\n";
print_r($a);
echo "\n== json_encode\n";
var_dump(json_encode($a, JSON_PARTIAL_OUTPUT_ON_ERROR), json_last_error_msg());
echo "== the guard is clear afterwards: a second dump is the same\n";
ob_start();
var_dump($a);
$again = ob_get_clean();
ob_start();
var_dump($a);
var_dump(ob_get_clean() === $again);
echo zh_dump($a), "\n";
$a['o'] = null;  // breaks the cycle through the reference
?>
--EXPECT--
array(3) {
  ["n"]=>
  int(1)
  ["list"]=>
  array(2) {
    [0]=>
    int(2)
    [1]=>
    int(3)
  }
  ["o"]=>
  -- the library's dump, from __debugInfo:
array(3) {
  ["n"]=>
  int(1)
  ["list"]=>
  array(2) {
    [0]=>
    int(2)
    [1]=>
    int(3)
  }
  ["o"]=>
  OBJECT
}
-- end
object(Inspected)#1 (1) {
    ["data"]=>
    *RECURSION*
  }
}
== print_r
-- the library's dump, from __debugInfo:
array(3) {
  ["n"]=>
  int(1)
  ["list"]=>
  array(2) {
    [0]=>
    int(2)
    [1]=>
    int(3)
  }
  ["o"]=>
  OBJECT
}
-- end
Array
(
    [n] => 1
    [list] => Array
        (
            [0] => 2
            [1] => 3
        )

    [o] => Inspected Object
        (
            [data] => Array
 *RECURSION*
        )

)

== json_encode
-- the library's dump, from jsonSerialize:
  array(3) {
    ["n"]=>
    int(1)
    ["list"]=>
    array(2) {
      [0]=>
      int(2)
      [1]=>
      int(3)
    }
    ["o"]=>
    OBJECT
  }
-- end
string(29) "{"n":1,"list":[2,3],"o":null}"
string(18) "Recursion detected"
== the guard is clear afterwards: a second dump is the same
bool(true)
array(3) {
  ["n"]=>
  int(1)
  ["list"]=>
  array(2) {
    [0]=>
    int(2)
    [1]=>
    int(3)
  }
  ["o"]=>
  OBJECT
}
