--TEST--
Persistent tables that hold persistent tables: a start-up table made with ZVAL_INTERNAL_PTR_DTOR refuses one (its shutdown would end the process with a fatal error), one made by ZendArray::persistent takes it and frees it at module shutdown; a persistent table made during a request is the thread's own, takes persistent data, refuses request memory, and goes with its handle
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
var_dump(zh_startup_nested());
// Read request after request: the copies are the script's, the start-up table stays as it was.
$copy = zh_startup_nested()['config'];
$copy['list'][] = 'added';
var_dump(count(zh_startup_nested()['config']['list']));

$object = new stdClass;
$weak = WeakReference::create($object);  // the object's GC_PERSISTENT bit: weakly referenced, still request memory
// A table made at run time: a literal one is immutable under the opcode cache, at home anywhere.
$made = zh_request_persistent([1, 'text', 2.5, null, range(1, random_int(2, 2)), $object]);
var_dump($made['stored'], $made['table']);
// Many tables made and dropped: each goes back to the C heap with its handle.
for ($i = 0; $i < 1000; $i++) {
    zh_request_persistent([str_repeat('x', 100), $i]);
}
echo "done\n";
?>
--EXPECT--
array(2) {
  ["flat table refused it"]=>
  bool(true)
  ["config"]=>
  array(2) {
    ["list"]=>
    array(2) {
      [0]=>
      string(5) "first"
      [1]=>
      int(2)
    }
    ["name"]=>
    string(6) "config"
  }
}
int(2)
array(7) {
  [0]=>
  bool(true)
  [1]=>
  bool(true)
  [2]=>
  bool(true)
  [3]=>
  bool(true)
  [4]=>
  bool(false)
  [5]=>
  bool(false)
  [6]=>
  bool(true)
}
array(5) {
  [0]=>
  int(1)
  [1]=>
  string(4) "text"
  [2]=>
  float(2.5)
  [3]=>
  NULL
  [4]=>
  array(1) {
    [0]=>
    string(6) "nested"
  }
}
done
