/*
 * Passes each log line to the outputs one by one and adds notices of its own about dropped lines
 * and failing outputs. The calls go through attempt, which turns an exception into a count and a
 * notice, so the remaining outputs still get the line. Nothing here is locked, so log, flush and
 * Finish must not overlap.
 */
#include "tools/streamer/common/cLogFanOutSink.h"

#include <spdlog/details/log_msg.h>
#include <fmt/format.h>

namespace Brenlow::Streamer::Tool {

namespace {

using eLevel = IStreamerLogger::eStreamerLogLevel;

}  // namespace

cLogFanOutSink::cLogFanOutSink(std::vector<std::shared_ptr<spdlog::sinks::sink>> apOutputs, tLogNotice notice,
                               std::shared_ptr<cClock> pClock, cQueueView queue)
    : m_notice(std::move(notice)), m_pClock(std::move(pClock)), m_queue(std::move(queue)) {
  for (auto& pOutput : apOutputs) m_aOutputs.push_back({std::move(pOutput)});
}

void cLogFanOutSink::log(const spdlog::details::log_msg& msg) {
  // The full queue dropped its oldest lines, those right after the one written last: the report
  // stands where they would have.
  if (const uint64_t nDropped = m_queue.droppedLines(); nDropped > m_nDroppedTold) reportDropped(nDropped, false);
  for (cOutput& output : m_aOutputs) attempt(output, 1, [&] { output.pSink->log(msg); });
  // While more lines wait the flush is left to a later one, so a burst costs one flush rather than
  // one a line.
  if (m_queue.queuedLines() == 0) flushAll();
}

void cLogFanOutSink::flush() { flushAll(); }

void cLogFanOutSink::Finish(uint64_t nDroppedLines) {
  if (nDroppedLines > m_nDroppedTold) reportDropped(nDroppedLines, true);
  flushAll();
}

void cLogFanOutSink::reportDropped(uint64_t nDroppedLines, bool bNow) {
  const tUtcTime dtNow = m_pClock->Now();
  // A report held back leaves m_nDroppedTold as it was, so the next one covers it. With 5 told at
  // 0 s, a total of 12 at 0.4 s is held, and a total of 20 at 1.2 s is reported as 15.
  if (!bNow && m_dtLastReport && dtNow - *m_dtLastReport < kReportInterval) return;
  notice(IStreamerLogger::eStreamerLogLevel_WARNING,
         fmt::format("{} log line(s) dropped: the log could not be written as fast as lines came", nDroppedLines - m_nDroppedTold));
  m_nDroppedTold = nDroppedLines;
  m_dtLastReport = dtNow;
}

void cLogFanOutSink::notice(eLevel eLevel, std::string_view sMessage, const cOutput* pExcept) {
  const std::string sLine = m_notice(m_pClock->Now(), eLevel, sMessage);
  const spdlog::details::log_msg msg(spdlog::string_view_t(), spdlog::level::info, spdlog::string_view_t(sLine.data(), sLine.size()));
  for (cOutput& output : m_aOutputs) {
    if (&output == pExcept || output.bFailing) continue;
    try {
      output.pSink->log(msg);
    } catch (const std::exception&) {
      // Told when the output fails on a line of its own.
    }
  }
}

template <typename tCall>
void cLogFanOutSink::attempt(cOutput& output, uint64_t nLines, tCall call) {
  try {
    call();
  } catch (const std::exception& error) {
    // A failed flush passes 0 lines and adds nothing. Three failed lines in a row count 3 but give
    // one notice, at the first.
    output.nLost += nLines;
    if (output.bFailing) return;
    notice(IStreamerLogger::eStreamerLogLevel_FAILURE,
           std::string("a log output failed; its lines are lost until it works again: ") + error.what(), &output);
    output.bFailing = true;
    return;
  }
  if (!output.bFailing) return;
  // Cleared before the notice, so the recovered output receives it as well.
  output.bFailing = false;
  notice(IStreamerLogger::eStreamerLogLevel_WARNING,
         fmt::format("a log output works again; {} line(s) were lost to it", output.nLost));
  output.nLost = 0;
}

void cLogFanOutSink::flushAll() {
  // A failing output is not flushed: a flush that succeeded would announce a recovery before any
  // line had got through.
  for (cOutput& output : m_aOutputs)
    if (!output.bFailing) attempt(output, 0, [&] { output.pSink->flush(); });
}

}  // namespace Brenlow::Streamer::Tool
