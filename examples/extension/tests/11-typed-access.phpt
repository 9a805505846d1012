--TEST--
The typed access throws std::runtime_error, which reaches the script as a catchable RuntimeException; nothing leaks
--EXTENSIONS--
zhandles_example
--FILE--
<?php
class Noisy {
    public function __construct(public string $name) {}
    public function __destruct() { echo "destroyed {$this->name}\n"; }
}

// The typed access never converts.
$cases = [[true, 'bool'], [1, 'bool'], [7, 'int'], ['7', 'int'], [7.5, 'float'], [7, 'float'],
          ['text', 'string'], [7, 'string'], [[1, 2], 'array'], [new ArrayObject([1]), 'array'], [null, 'string']];
foreach ($cases as [$value, $type]) {
    try {
        $result = json_encode(zh_as($value, $type));
    } catch (RuntimeException $e) {
        $result = get_class($e) . '(' . $e->getMessage() . ')';
    }
    printf("%-6s %-13s -> %s\n", $type, json_encode($value), $result);
}

// An ordinary exception: code 0, no previous one, thrown from the call.
try {
    zh_as('x', 'int');
} catch (Exception $e) {
    var_dump($e->getCode(), $e->getPrevious(), $e->getTrace()[0]['function'], $e->getLine() === __LINE__ - 2);
}

// A pair that is not an array, or a key that is neither int, string nor null,
// ends the build in the middle. The partial table is released during the
// unwinding, so the object it held goes as soon as the argument and the
// exception's trace let it go (a leaked table would keep it to the end).
try {
    zh_build([['kept', new Noisy('partial')], 'not a pair']);
} catch (RuntimeException $e) {
    echo "caught: {$e->getMessage()}\n";
    unset($e);  // its trace holds the arguments
}
try {
    zh_build([['kept', new Noisy('partial key')], [1.5, 'v']]);
} catch (RuntimeException $e) {
    echo "caught: {$e->getMessage()}\n";
    unset($e);
}
echo "after the builds\n";

// Failing calls over and over leave the request heap as they found it.
function churn(): void {
    for ($i = 0; $i < 200; $i++) {
        try { zh_as(str_repeat('x', $i), 'array'); } catch (RuntimeException) {}
        try { zh_build([['a', str_repeat('y', $i)], ['b', [$i, "$i"]], $i]); } catch (RuntimeException) {}
        try { zh_build([['a', [1]], [[], 'array key']]); } catch (RuntimeException) {}
    }
}
churn();
$before = memory_get_usage();
churn();
var_dump(memory_get_usage() - $before);
?>
--EXPECT--
bool   true          -> true
bool   1             -> RuntimeException(Not a boolean value)
int    7             -> 7
int    "7"           -> RuntimeException(Not a long value)
float  7.5           -> 7.5
float  7             -> RuntimeException(Not a double value)
string "text"        -> "text"
string 7             -> RuntimeException(Not a string)
array  [1,2]         -> [1,2]
array  {"0":1}       -> RuntimeException(Not an array)
string null          -> RuntimeException(Not a string)
int(0)
NULL
string(5) "zh_as"
bool(true)
caught: Not an array
destroyed partial
caught: Not a string
destroyed partial key
after the builds
int(0)
