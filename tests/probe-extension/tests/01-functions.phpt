--TEST--
Every function is registered with its types and by-reference parameters, as its arginfo declares them
--EXTENSIONS--
zhandles_probe
--FILE--
<?php
foreach ((new ReflectionExtension('zhandles_probe'))->getFunctions() as $function) {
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
zh_dump_indents(mixed $value, int $level = 0): string
zh_startup_get(string $key): mixed
zh_startup_table(): array
zh_startup_counts(string $key): array
zh_startup_store(string $key, mixed $value): bool
zh_startup_dump(): string
zh_startup_nested(): array
zh_startup_into(): array
zh_request_persistent(array $values): array
zh_self_cycle(string $payload = ''): void
zh_global_sum(): int
zh_object_vars(object $object, bool $follow = true): array
zh_property_count(object $object): int
zh_push_ref(array &$list, mixed $value): void
zh_tag(array &$rows, string|int $key, mixed $value): int
zh_try_add(array $array, mixed $value): bool
zh_kept(mixed $value): array
zh_with(array $array, string|int $key, mixed $value): array
zh_assign(mixed &$target, mixed $value): bool
zh_properties(object $object): array
zh_split(string $text, string $separator): array
zh_module_string(): array
