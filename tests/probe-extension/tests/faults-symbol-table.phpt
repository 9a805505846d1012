--TEST--
A handle on the global symbol table, shared and dropped by the extension, leaves the table out of the cycle collector's buffer (the engine never offers it), and collections after it find nothing to do
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
$a = 40;
$b = 2;
$c = "not a number";
// The witness: PHP's own view of the integer globals ($argc among them),
// kept in arrays, as the roots count is, so that the sum stays what it was.
$expected = [array_sum(array_filter($GLOBALS, 'is_int'))];
gc_collect_cycles();
$before = [gc_status()['roots']];
var_dump(zh_global_sum() === $expected[0]);
echo "roots added: ", gc_status()['roots'] - $before[0], "\n";
var_dump(gc_collect_cycles());
// Many times over the collector's threshold, from a function (its locals are
// no globals): the symbol table never enters the buffer.
function many(): int {
    $sum = 0;
    for ($i = 0; $i < 20000; $i++) {
        $sum += zh_global_sum();
    }
    return $sum;
}
var_dump(many() === 20000 * $expected[0]);
echo "roots added: ", gc_status()['roots'] - $before[0], "\n";
var_dump(gc_collect_cycles());
?>
--EXPECT--
bool(true)
roots added: 0
int(0)
bool(true)
roots added: 0
int(0)
