--TEST--
Assignment through a by-reference argument: typed properties coerce or throw TypeError as the engine does
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
class Holder {
    public int $n = 0;
    public ?string $s = null;
    public float $f = 0.0;
}
$h = new Holder;

try {
    zh_assign($h->n, "abc");
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
var_dump($h->n);
var_dump($h->n + 1);  // still an integer for the engine (and the JIT)

var_dump(zh_assign($h->n, "42"), $h->n);  // coercive mode: "42" becomes 42
var_dump(zh_assign($h->f, 3), $h->f);      // an int widens to float
var_dump(zh_assign($h->s, 12), $h->s);     // an int becomes "12"

// The same TypeError the engine raises for its own by-reference arguments.
try {
    preg_match('/a/', 'a', $h->n);
} catch (TypeError $e) {
    echo 'engine: ', $e->getMessage(), "\n";
}
try {
    zh_assign($h->n, ['a']);
} catch (TypeError $e) {
    echo 'library: ', $e->getMessage(), "\n";
}

// A reference bound to the property elsewhere is typed too.
$r = &$h->n;
try {
    zh_assign($r, "x");
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
var_dump($h->n);

// Untyped variables take anything, and the other copies stay.
$plain = 1;
$copy = $plain;
var_dump(zh_assign($plain, "text"), $plain, $copy);
$list = [1, 2];
$alias = &$list[0];
var_dump(zh_assign($alias, 'first'), $list);
?>
--EXPECT--
TypeError: Cannot assign string to reference held by property Holder::$n of type int
int(0)
int(1)
bool(true)
int(42)
bool(true)
float(3)
bool(true)
string(2) "12"
engine: Cannot assign array to reference held by property Holder::$n of type int
library: Cannot assign array to reference held by property Holder::$n of type int
Cannot assign string to reference held by property Holder::$n of type int
int(42)
bool(true)
string(4) "text"
int(1)
bool(true)
array(2) {
  [0]=>
  &string(5) "first"
  [1]=>
  int(2)
}
