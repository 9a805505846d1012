--TEST--
zh_public_vars on ArrayObject (with and without STD_PROP_LIST and ARRAY_AS_PROPS), ArrayIterator and SplFixedArray: the public part of what the (array) cast shows, which is get_object_vars() only with STD_PROP_LIST
--EXTENSIONS--
zhandles_example
--FILE--
<?php
class Bag extends ArrayObject { public $own = 'own'; private $hidden = 'h'; protected $kept = 'k'; }
class Cursor extends ArrayIterator { public $own = 'own'; }
class Slots extends SplFixedArray { public $own = 'own'; }
$dynamic = new ArrayObject(['k' => 1]);
@$dynamic->dyn = 5;
$asProps = new ArrayObject(['k' => 1], ArrayObject::ARRAY_AS_PROPS);
$asProps->dyn = 5;
$slots = new Slots(2);
$slots[0] = 'z';
$objects = [
    'ArrayObject' => new ArrayObject(['a' => 1, 2]),
    'STD_PROP_LIST' => new ArrayObject(['a' => 1, 2], ArrayObject::STD_PROP_LIST),
    'ARRAY_AS_PROPS' => new ArrayObject(['a' => 1, 2], ArrayObject::ARRAY_AS_PROPS),
    'both flags' => new ArrayObject(['a' => 1], ArrayObject::STD_PROP_LIST | ArrayObject::ARRAY_AS_PROPS),
    'dynamic property' => $dynamic,
    'ARRAY_AS_PROPS, written' => $asProps,
    'subclass' => new Bag(['a' => 1]),
    'subclass, STD_PROP_LIST' => new Bag(['a' => 1], ArrayObject::STD_PROP_LIST),
    'ArrayIterator' => new ArrayIterator(['x' => 1, 3 => 'three']),
    'ArrayIterator subclass, STD_PROP_LIST' => new Cursor(['x' => 1], ArrayIterator::STD_PROP_LIST),
    'SplFixedArray' => SplFixedArray::fromArray([1, 'two']),
    'SplFixedArray subclass' => $slots,
];
foreach ($objects as $name => $object) {
    $cast = array_filter((array) $object, fn($k) => !is_string($k) || $k === '' || $k[0] !== "\0", ARRAY_FILTER_USE_KEY);
    $ours = zh_public_vars($object);
    echo $name, ': ', $ours === $cast ? 'as the cast' : 'DIFFERENT', ', ',
        $ours === get_object_vars($object) ? 'as get_object_vars' : 'not get_object_vars', "\n";
}
?>
--EXPECTF--
ArrayObject: as the cast, not get_object_vars
STD_PROP_LIST: as the cast, as get_object_vars
ARRAY_AS_PROPS: as the cast, not get_object_vars
both flags: as the cast, as get_object_vars
dynamic property: as the cast, not get_object_vars
ARRAY_AS_PROPS, written: as the cast, not get_object_vars
subclass: as the cast, not get_object_vars
subclass, STD_PROP_LIST: as the cast, as get_object_vars
ArrayIterator: as the cast, not get_object_vars
ArrayIterator subclass, STD_PROP_LIST: as the cast, as get_object_vars
SplFixedArray: as the cast, %s get_object_vars
SplFixedArray subclass: as the cast, %s get_object_vars
