// Requests.h - whether the engine runs requests, as the library's sources ask it.
#pragma once

namespace zhandles::detail {
/// Whether the engine runs requests (pure: it reads the engine's state and
/// changes nothing, so that the callers' values need no reload after it): true
/// from the end of module start-up until module shutdown begins (the span in
/// which a debug engine's ZEND_RC_DEBUG check forbids count changes on shared
/// persistent objects), false during start-up and shutdown. Read from the
/// engine's interned-string storage, which it switches at exactly those two
/// points. Not exported: the headers' inline code never asks it.
[[gnu::pure]] bool inRequest() noexcept;
}  // namespace zhandles::detail
