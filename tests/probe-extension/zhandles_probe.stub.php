<?php

/**
 * The functions of the zhandles probe extension, as PHP sees them: the
 * engine's build/gen_stub.php makes zhandles_probe_arginfo.h from this file
 * (tools/arginfo).
 *
 * @generate-function-entries
 */

function zh_dump_indents(mixed $value, int $level = 0): string {}

function zh_startup_get(string $key): mixed {}

function zh_startup_table(): array {}

function zh_startup_counts(string $key): array {}

function zh_startup_store(string $key, mixed $value): bool {}

function zh_startup_dump(): string {}

function zh_startup_nested(): array {}

function zh_startup_into(): array {}

function zh_request_persistent(array $values): array {}

function zh_self_cycle(string $payload = ""): void {}

function zh_global_sum(): int {}

function zh_object_vars(object $object, bool $follow = true): array {}

function zh_property_count(object $object): int {}

function zh_push_ref(array &$list, mixed $value): void {}

function zh_tag(array &$rows, int|string $key, mixed $value): int {}

function zh_try_add(array $array, mixed $value): bool {}

function zh_kept(mixed $value): array {}

function zh_with(array $array, int|string $key, mixed $value): array {}

function zh_assign(mixed &$target, mixed $value): bool {}

function zh_properties(object $object): array {}

function zh_split(string $text, string $separator): array {}

function zh_module_string(): array {}
