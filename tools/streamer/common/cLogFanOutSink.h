#pragma once

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Streamer/Streamer.h"
#include "tools/streamer/common/cLogQueue.h"

namespace Brenlow::Streamer::Tool {

// The one sink of a queued log, run by its worker thread alone: it hands each line to every
// output, says how many lines the full queue dropped before the next line it writes (at most
// once a second, so that a log that cannot keep up does not spend itself on reports), keeps one
// output's failure from silencing the others, and flushes once the queue is empty.
class cLogFanOutSink final : public spdlog::sinks::sink {
public:
  struct cQueueView {
    std::function<uint64_t()> droppedLines;  // dropped so far, in all
    std::function<size_t()> queuedLines;     // waiting behind the line being written
  };

  cLogFanOutSink(std::vector<std::shared_ptr<spdlog::sinks::sink>> apOutputs, tLogNotice notice, std::shared_ptr<cClock> pClock,
                 cQueueView queue);

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // Once the worker has stopped: reports what was dropped and not yet told, then flushes.
  void Finish(uint64_t nDroppedLines);

  static constexpr std::chrono::seconds kReportInterval{1};

private:
  struct cOutput {
    std::shared_ptr<spdlog::sinks::sink> pSink;
    bool bFailing = false;
    uint64_t nLost = 0;  // lines lost to it while it fails
  };

  void reportDropped(uint64_t nDroppedLines, bool bNow);
  void notice(IStreamerLogger::eStreamerLogLevel eLevel, std::string_view sMessage, const cOutput* pExcept = nullptr);
  // Runs one call of an output; its first failure is told to the others, and so is its recovery.
  template <typename tCall>
  void attempt(cOutput& output, uint64_t nLines, tCall call);
  void flushAll();

  std::vector<cOutput> m_aOutputs;
  const tLogNotice m_notice;
  const std::shared_ptr<cClock> m_pClock;
  const cQueueView m_queue;
  uint64_t m_nDroppedTold = 0;
  std::optional<tUtcTime> m_dtLastReport;
};

}  // namespace Brenlow::Streamer::Tool
