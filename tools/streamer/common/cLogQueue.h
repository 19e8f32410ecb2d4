#pragma once

#include <spdlog/fwd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Streamer/Streamer.h"

namespace spdlog {
class async_logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

namespace Brenlow::Streamer::Tool {

class cLogFanOutSink;

// What the log says of itself (lines dropped, an output that failed), in the log's own format.
using tLogNotice = std::function<std::string(tUtcTime dtTime, IStreamerLogger::eStreamerLogLevel eLevel, std::string_view sMessage)>;

struct cLogQueueSettings {
  // Room for lines not yet written; a line takes about 400 bytes of it whatever its length.
  size_t nLines = 8192;
  // A full queue drops its oldest line, so that no thread that logs ever waits on an output. An
  // offline render, which has no air to keep, waits instead and loses nothing.
  bool bWaitWhenFull = false;
};

// A log whose lines are written by a thread of its own (spdlog's asynchronous logger), so that
// a thread that logs, a send thread above all, never waits on standard error, a terminal or a
// disk: it formats its line and queues it. Destroying the queue writes every line queued before
// and reports any lines dropped that were not told yet; a line queued just before the process
// dies (a crash, kill -9) may be lost with it. Safe from any thread.
class cLogQueue {
public:
  // Each line goes to every output, which writes the message text as it is with a line end.
  // pClock: the time of the queue's own notices and of their spacing (default: the system clock).
  cLogQueue(std::vector<std::shared_ptr<spdlog::sinks::sink>> apOutputs, tLogNotice notice, cLogQueueSettings settings = {},
            std::shared_ptr<cClock> pClock = nullptr);
  ~cLogQueue();
  cLogQueue(const cLogQueue&) = delete;
  cLogQueue& operator=(const cLogQueue&) = delete;

  // One whole line, without its line end.
  void Push(std::string_view sLine);

  // The lines a full queue dropped since the start.
  uint64_t get_DroppedLines() const;

private:
  std::shared_ptr<spdlog::details::thread_pool> m_pPool;
  std::shared_ptr<cLogFanOutSink> m_pFanOut;
  std::shared_ptr<spdlog::async_logger> m_pLogger;
};

}  // namespace Brenlow::Streamer::Tool
