<?php

/**
 * The functions of the zhandles example extension, as PHP sees them: the
 * engine's build/gen_stub.php makes zhandles_example_arginfo.h from this file
 * (tools/arginfo).
 *
 * @generate-function-entries
 */

function zh_dump(mixed $value, int $level = 0): string {}

function zh_build(array $pairs, bool $replace = false): array {}

function zh_get(array $array, int|string $key, mixed $default = null): mixed {}

function zh_has(array $array, int|string $key): bool {}

function zh_remove(array $array, int|string ...$keys): array {}

function zh_walk(array $array, bool $reverse = false): array {}

function zh_sum(array $array): int {}

function zh_find(array $array, int $above): int|string|null {}

function zh_filter_odd(array &$numbers): void {}

function zh_key_hashes(array $array): array {}

function zh_str_compare(string $a, string $b): int {}

function zh_str_find(string $haystack, string $needle, int $offset = 0): int|false {}

function zh_str_ends_with(string $haystack, string $suffix): bool {}

function zh_str_hash(string $string): int {}

function zh_as(mixed $value, string $type): mixed {}

function zh_info(mixed $value): array {}

function zh_worked_example(): string {}

function zh_element_kinds(array $array): array {}

function zh_group_by(array $rows, int|string $column): array {}

function zh_merge_deep(array $into, array $from): array {}

function zh_map(array $array, callable $callback): array {}

function zh_collect(iterable $values): array {}

function zh_public_vars(object $object): array {}

function zh_walk_calling(array &$array, callable $callback): array {}

function zh_read_property(object $object, string $name): mixed {}
