#pragma once

#include <chrono>
#include <functional>

namespace Brenlow::Streamer::Testing {

// Polls a condition that no event announces (a thread's end, a row in a database, a file's
// growth) until it holds; false once the real-time bound has passed. The bound is generous: a
// loaded machine is slow, never wrong.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace Brenlow::Streamer::Testing
