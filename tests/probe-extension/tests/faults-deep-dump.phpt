--TEST--
zh_dump() of arrays nested 100,000 deep: written in full, without exhausting the stack (var_dump stops near 50,000)
--EXTENSIONS--
zhandles_example
zhandles_probe
--FILE--
<?php
// Each level one array around the one before, as deep as a script likes.
function nest(int $depth, mixed $inner): array {
    for ($i = 0; $i < $depth; $i++) {
        $inner = [$inner];
    }
    return $inner;
}
// The text zh_dump_indents() gives for nest($depth, 'deep') at $level: each
// line's indentation written as its width and a colon.
function expected(int $depth, int $level): string {
    $parts = [];
    for ($k = 0; $k < $depth; $k++) {
        $width = 2 * ($level + $k);
        $parts[] = "$width:array(1) {\n" . ($width + 2) . ":[0]=>\n";
    }
    $parts[] = 2 * ($level + $depth) . ':string(4) "deep"';
    for ($k = $depth - 1; $k >= 0; $k--) {
        $parts[] = "\n" . 2 * ($level + $k) . ':}';
    }
    return implode('', $parts);
}

// The counted form is zh_dump()'s text, which is var_dump's for these arrays.
$small = nest(3, 'deep');
ob_start();
var_dump($small);
$engine = ob_get_clean();
var_dump(zh_dump($small) . "\n" === $engine);
$lines = explode("\n", zh_dump($small, 2));
$counted = array_map(fn($line) => strspn($line, ' ') . ':' . substr($line, strspn($line, ' ')), $lines);
var_dump(zh_dump_indents($small, 2) === implode("\n", $counted));
var_dump(zh_dump_indents($small, 2) === expected(3, 2));

// About 30 GB of text, counted as it goes. A second dump finds every table
// as the first left it: no *RECURSION*, the same text.
$deep = nest(100000, 'deep');
$text = zh_dump_indents($deep, 1);
var_dump(strlen($text), $text === expected(100000, 1));
var_dump(zh_dump_indents($deep, 1) === $text);
// Still the script's own arrays: an edit deep inside separates nothing else.
$copy = $deep;
$copy[0][0][0] = 'changed';
var_dump($deep[0][0][0] !== 'changed', $copy[0][0][0]);

// Freed from the outside in: the engine's own destruction recurses too.
while (is_array($deep)) {
    $deep = $deep[0];
}
unset($copy);
var_dump($deep);
?>
--EXPECT--
bool(true)
bool(true)
bool(true)
int(3833378)
bool(true)
bool(true)
bool(true)
string(7) "changed"
string(4) "deep"
