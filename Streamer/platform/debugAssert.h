#pragma once

#include <functional>
#include <string_view>

namespace Brenlow::Streamer {

using tDebugAssertHandler = std::function<void(std::string_view sMessage)>;

// Reports a broken invariant to the handler and goes on; never logs, throws or changes anything.
void debugAssert(bool bCondition, std::string_view sMessage = {});

// Replaces the handler; an empty one restores the default (standard error in debug builds,
// nothing in release builds). Returns the previous handler.
tDebugAssertHandler setDebugAssertHandler(tDebugAssertHandler handler);

}  // namespace Brenlow::Streamer
