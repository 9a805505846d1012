--TEST--
zh_public_vars on property hooks and asymmetric visibility (8.4+): as the (array) cast shows them: stored values, virtual properties left out, no hook run
--EXTENSIONS--
zhandles_example
--SKIPIF--
<?php if (PHP_VERSION_ID < 80400) die('skip needs PHP 8.4 (property hooks)'); ?>
--FILE--
<?php
class Hooked {
    public string $name = 'n' { set => strtoupper($value); }
    public int $length { get => strlen($this->name); }
    public private(set) int $version = 1;
}
$h = new Hooked;
$h->name = 'quiet';
$cast = array_filter((array) $h, fn($k) => $k[0] !== "\0", ARRAY_FILTER_USE_KEY);
var_dump(zh_public_vars($h) === $cast, zh_public_vars($h));
?>
--EXPECT--
bool(true)
array(2) {
  ["name"]=>
  string(5) "QUIET"
  ["version"]=>
  int(1)
}
