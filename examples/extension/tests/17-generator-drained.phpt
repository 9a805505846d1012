--TEST--
zh_collect drains a generator and other iterables into an array, as iterator_to_array; a generator that throws midway, one left unfinished
--EXTENSIONS--
zhandles_example
--FILE--
<?php
function letters() { yield 'a' => 1; yield 'b' => 2; yield 7 => 3; yield '8' => 4; }
var_dump(zh_collect(letters()) === iterator_to_array(letters()));
function numbers() { for ($i = 0; $i < 3; $i++) { yield $i * $i; } return 'done'; }
$g = numbers();
var_dump(zh_collect($g), $g->getReturn());

class Bag implements IteratorAggregate {
    public function getIterator(): Generator { yield 'x' => 'X'; yield from ['y' => 'Y']; }
}
foreach ([new ArrayObject(['p' => 1, 2]), new ArrayIterator([3 => 'c']), new Bag, ['k' => 'v']] as $iterable) {
    echo get_debug_type($iterable), ': ', zh_collect($iterable) === iterator_to_array($iterable) ? "as iterator_to_array" : "DIFFERENT", "\n";
}

function failing() {
    try {
        yield 1;
        throw new UnexpectedValueException('midway', 3);
    } finally {
        echo "finally ran\n";
    }
}
try {
    zh_collect(failing());
} catch (UnexpectedValueException $e) {
    echo get_class($e), ': ', $e->getMessage(), ' ', $e->getCode(), "\n";
}

// A generator drained after a first step: it goes on from where it is, as
// iterator_to_array would (no rewind of a started generator past its first yield).
function steps() { try { yield 1; yield 2; yield 3; } finally { echo "steps finished\n"; } }
$started = steps();
$started->current();
var_dump(zh_collect($started));
try {
    $started->next();
    zh_collect($started);  // a finished generator: the engine refuses to rewind it
} catch (Exception $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
?>
--EXPECT--
bool(true)
array(3) {
  [0]=>
  int(0)
  [1]=>
  int(1)
  [2]=>
  int(4)
}
string(4) "done"
ArrayObject: as iterator_to_array
ArrayIterator: as iterator_to_array
Bag: as iterator_to_array
array: as iterator_to_array
finally ran
UnexpectedValueException: midway 3
steps finished
array(3) {
  [0]=>
  int(1)
  [1]=>
  int(2)
  [2]=>
  int(3)
}
Exception: Cannot traverse an already closed generator
