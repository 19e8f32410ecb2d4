#include "Streamer/platform/debugAssert.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace Brenlow::Streamer {
namespace {

// The one piece of global mutable state the library allows.
struct tHandlerSlot {
  std::mutex mutex;
  tDebugAssertHandler handler;
};

tHandlerSlot& handlerSlot() {
  static tHandlerSlot slot;
  return slot;
}

void defaultHandler([[maybe_unused]] std::string_view sMessage) {
#ifndef NDEBUG
  if (sMessage.empty()) {
    std::fputs("Debug assertion failed\n", stderr);
  } else {
    std::fprintf(stderr, "Debug assertion failed: %.*s\n", static_cast<int>(sMessage.size()), sMessage.data());
  }
#endif
}

}  // namespace

void debugAssert(bool bCondition, std::string_view sMessage) {
  if (bCondition) return;
  tDebugAssertHandler handler;
  {
    tHandlerSlot& slot = handlerSlot();
    std::scoped_lock lock(slot.mutex);
    handler = slot.handler;
  }
  // Called outside the lock, so a handler may itself assert or replace the handler.
  if (handler) {
    handler(sMessage);
  } else {
    defaultHandler(sMessage);
  }
}

tDebugAssertHandler setDebugAssertHandler(tDebugAssertHandler handler) {
  tHandlerSlot& slot = handlerSlot();
  std::scoped_lock lock(slot.mutex);
  return std::exchange(slot.handler, std::move(handler));
}

}  // namespace Brenlow::Streamer
