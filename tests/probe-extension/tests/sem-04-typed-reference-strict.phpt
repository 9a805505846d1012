--TEST--
Assignment through a by-reference argument under strict_types: no coercion, as for the engine's own functions
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
declare(strict_types=1);

class Holder {
    public int $n = 0;
    public float $f = 0.0;
}
$h = new Holder;
try {
    zh_assign($h->n, "42");
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
var_dump($h->n);
var_dump(zh_assign($h->n, 42), $h->n);
var_dump(zh_assign($h->f, 3), $h->f);  // int to float is allowed in strict mode too
?>
--EXPECT--
TypeError: Cannot assign string to reference held by property Holder::$n of type int
int(0)
bool(true)
int(42)
bool(true)
float(3)
