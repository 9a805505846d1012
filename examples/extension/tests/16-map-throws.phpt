--TEST--
zh_map calls a callable for each element, as array_map; an exception from it reaches PHP as the same object
--EXTENSIONS--
zhandles_example
--FILE--
<?php
$double = fn($v) => $v * 2;
$input = ['a' => 1, 'b' => 2, 5 => 3];
var_dump(zh_map($input, $double) === array_map($double, $input));
var_dump(zh_map([], $double));

class Doubler { public function __invoke($v) { return $v * 2; } public static function neg($v) { return -$v; } }
var_dump(zh_map([1, 2], new Doubler), zh_map([1, 2], 'Doubler::neg'), zh_map(['x'], 'strtoupper'));

// The callable throws midway: the exception thrown is the one caught, with
// its class, message, code, previous chain and the trace of where it was thrown.
$calls = 0;
$thrower = function ($v) use (&$calls) {
    $calls++;
    if ($v === 2) {
        throw new DomainException("no $v", 7, new LogicException('cause'));
    }
    return $v;
};
try {
    zh_map([1, 2, 3], $thrower);
} catch (DomainException $e) {
    printf("%s: %s (%d), previous %s: %s, calls %d\n", get_class($e), $e->getMessage(), $e->getCode(),
           get_class($e->getPrevious()), $e->getPrevious()->getMessage(), $calls);
    echo str_starts_with($e->getTrace()[0]['function'], '{closure') ? 'the closure' : 'ELSEWHERE', ' called by ',
         $e->getTrace()[1]['function'], "\n";
    var_dump($e->getLine() === 16);
}
// An exception kept by the callable itself is the one thrown.
$kept = new RuntimeException('kept');
try {
    zh_map([1], function () use ($kept) { throw $kept; });
} catch (RuntimeException $e) {
    var_dump($e === $kept);
}
try {
    zh_map([1], 'no_such_function');
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
?>
--EXPECT--
bool(true)
array(0) {
}
array(2) {
  [0]=>
  int(2)
  [1]=>
  int(4)
}
array(2) {
  [0]=>
  int(-1)
  [1]=>
  int(-2)
}
array(1) {
  [0]=>
  string(1) "X"
}
DomainException: no 2 (7), previous LogicException: cause, calls 2
the closure called by zh_map
bool(true)
bool(true)
zh_map(): Argument #2 ($callback) must be a valid callback, function "no_such_function" not found or invalid function name
