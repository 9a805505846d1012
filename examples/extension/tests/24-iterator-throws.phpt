--TEST--
zh_collect over an Iterator whose method throws midway: the exception reaches the script, and it and the iterator are freed as foreach frees them
--EXTENSIONS--
zhandles_example
--INI--
zend.exception_ignore_args=0
--FILE--
<?php
class Thrown extends DomainException {
    public string $by = '';
    function __destruct() { echo "  exception of {$this->by} freed\n"; }
}
class Steps implements Iterator {
    private $i = 0;
    public function __construct(private string $at, private string $by) {}
    function __destruct() { echo "  iterator of {$this->by} freed\n"; }
    private function step($name) {
        if ($name === $this->at && $this->i === 1) { $e = new Thrown("$name threw"); $e->by = $this->by; throw $e; }
    }
    public function current(): mixed { $this->step('current'); return $this->i; }
    public function key(): mixed { $this->step('key'); return $this->i; }
    public function next(): void { $this->step('next'); $this->i++; }
    public function rewind(): void { $this->i = 0; }
    public function valid(): bool { $this->step('valid'); return $this->i < 3; }
}
function viaForeach(string $at) {
    $seen = [];
    foreach (new Steps($at, 'foreach') as $k => $v) { $seen[$k] = $v; }
    return $seen;
}
// The exception's trace holds zh_collect's argument, the iterator, so that
// goes with the exception; foreach's own iterator goes when foreach leaves.
foreach (['next', 'valid', 'current', 'key'] as $at) {
    echo "$at:\n";
    foreach (['zh_collect', 'viaForeach'] as $f) {
        try {
            $f($f === 'zh_collect' ? new Steps($at, 'zh_collect') : $at);
        } catch (Thrown $e) {
            echo "  {$e->getMessage()}\n";
        }
        unset($e);
    }
}
echo "end\n";
?>
--EXPECT--
next:
  next threw
  exception of zh_collect freed
  iterator of zh_collect freed
  iterator of foreach freed
  next threw
  exception of foreach freed
valid:
  valid threw
  exception of zh_collect freed
  iterator of zh_collect freed
  iterator of foreach freed
  valid threw
  exception of foreach freed
current:
  current threw
  exception of zh_collect freed
  iterator of zh_collect freed
  iterator of foreach freed
  current threw
  exception of foreach freed
key:
  key threw
  exception of zh_collect freed
  iterator of zh_collect freed
  iterator of foreach freed
  key threw
  exception of foreach freed
end
