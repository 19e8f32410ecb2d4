#include "tools/streamer/common/cLogQueue.h"

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>

#include "tools/streamer/common/cLogFanOutSink.h"

// One fmt in the process: the library's formats and spdlog's must be the same build.
#ifndef SPDLOG_FMT_EXTERNAL
#error "spdlog must be built on the packaged fmt (SPDLOG_FMT_EXTERNAL)"
#endif

namespace Brenlow::Streamer::Tool {

namespace {

// The line is made whole before it is queued: an output writes it as it is, with a line end.
std::unique_ptr<spdlog::formatter> lineFormatter() {
  return std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::utc, "\n");
}

}  // namespace

cLogQueue::cLogQueue(std::vector<std::shared_ptr<spdlog::sinks::sink>> apOutputs, tLogNotice notice, cLogQueueSettings settings,
                     std::shared_ptr<cClock> pClock)
    // One worker: the lines leave in the order they were queued.
    : m_pPool(std::make_shared<spdlog::details::thread_pool>(settings.nLines, 1)) {
  for (const auto& pOutput : apOutputs) pOutput->set_formatter(lineFormatter());
  spdlog::details::thread_pool* pPool = m_pPool.get();
  m_pFanOut = std::make_shared<cLogFanOutSink>(std::move(apOutputs), std::move(notice),
                                               pClock ? std::move(pClock) : std::make_shared<cSystemClock>(),
                                               cLogFanOutSink::cQueueView{[pPool] { return uint64_t{pPool->overrun_counter()}; },
                                                                          [pPool] { return pPool->queue_size(); }});
  m_pLogger = std::make_shared<spdlog::async_logger>(
      "", m_pFanOut, m_pPool,
      settings.bWaitWhenFull ? spdlog::async_overflow_policy::block : spdlog::async_overflow_policy::overrun_oldest);
  m_pLogger->set_level(spdlog::level::trace);
  m_pLogger->flush_on(spdlog::level::off);
}

cLogQueue::~cLogQueue() {
  const uint64_t nDropped = get_DroppedLines();
  // The pool's end writes every line still queued, then stops its worker; what is left to tell
  // is told from here, with no worker to race.
  m_pPool.reset();
  m_pFanOut->Finish(nDropped);
}

void cLogQueue::Push(std::string_view sLine) {
  m_pLogger->log(spdlog::level::info, spdlog::string_view_t(sLine.data(), sLine.size()));
}

uint64_t cLogQueue::get_DroppedLines() const { return m_pPool ? m_pPool->overrun_counter() : 0; }

}  // namespace Brenlow::Streamer::Tool
