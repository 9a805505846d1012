--TEST--
zh_read_property reads as code outside every class, also when called inside a method of the object's class
--EXTENSIONS--
zhandles_example
--FILE--
<?php
class Account {
    public $owner = 'ada';
    protected $limit = 100;
    private $secret = 'pin';

    // What the method itself sees, then what the extension sees from inside it.
    public function probe(string $name): string {
        $own = $this->$name;
        try {
            $seen = var_export(zh_read_property($this, $name), true);
        } catch (Error $e) {
            $seen = get_class($e) . ': ' . $e->getMessage();
        }
        return "$name: method sees " . var_export($own, true) . ", extension sees $seen";
    }
}
class Magic extends Account {
    public function __get($name) { return "__get($name)"; }
    public function probe(string $name): string { return parent::probe($name); }
}

$a = new Account;
foreach (['owner', 'limit', 'secret'] as $name) {
    echo $a->probe($name), "\n";
    try {
        $seen = var_export(zh_read_property($a, $name), true);
    } catch (Error $e) {
        $seen = get_class($e) . ': ' . $e->getMessage();
    }
    echo "outside: $seen\n";
}
// Where the object has __get, an inaccessible member goes to it, as from outside.
$m = new Magic;
echo $m->probe('limit'), "\n";
echo var_export(zh_read_property($m, 'limit'), true), "\n";
echo var_export($m->limit, true), "\n";
?>
--EXPECT--
owner: method sees 'ada', extension sees 'ada'
outside: 'ada'
limit: method sees 100, extension sees Error: Cannot access protected property Account::$limit
outside: Error: Cannot access protected property Account::$limit
secret: method sees 'pin', extension sees Error: Cannot access private property Account::$secret
outside: Error: Cannot access private property Account::$secret
limit: method sees 100, extension sees '__get(limit)'
'__get(limit)'
'__get(limit)'
