--TEST--
Every function is registered with its types and by-reference parameters, as its arginfo declares them
--EXTENSIONS--
zhandles_example
--FILE--
<?php
foreach ((new ReflectionExtension('zhandles_example'))->getFunctions() as $function) {
    $params = [];
    foreach ($function->getParameters() as $p) {
        $params[] = $p->getType() . ' ' . ($p->isPassedByReference() ? '&' : '') . ($p->isVariadic() ? '...' : '')
            . '$' . $p->getName()
            . ($p->isDefaultValueAvailable() ? ' = ' . var_export($p->getDefaultValue(), true) : '');
    }
    printf("%s(%s): %s\n", $function->getName(), implode(', ', $params), $function->getReturnType());
}
?>
--EXPECT--
zh_dump(mixed $value, int $level = 0): string
zh_build(array $pairs, bool $replace = false): array
zh_get(array $array, string|int $key, mixed $default = NULL): mixed
zh_has(array $array, string|int $key): bool
zh_remove(array $array, string|int ...$keys): array
zh_walk(array $array, bool $reverse = false): array
zh_sum(array $array): int
zh_find(array $array, int $above): string|int|null
zh_filter_odd(array &$numbers): void
zh_key_hashes(array $array): array
zh_str_compare(string $a, string $b): int
zh_str_find(string $haystack, string $needle, int $offset = 0): int|false
zh_str_ends_with(string $haystack, string $suffix): bool
zh_str_hash(string $string): int
zh_as(mixed $value, string $type): mixed
zh_info(mixed $value): array
zh_worked_example(): string
zh_element_kinds(array $array): array
zh_group_by(array $rows, string|int $column): array
zh_merge_deep(array $into, array $from): array
zh_map(array $array, callable $callback): array
zh_collect(Traversable|array $values): array
zh_public_vars(object $object): array
zh_walk_calling(array &$array, callable $callback): array
zh_read_property(object $object, string $name): mixed
