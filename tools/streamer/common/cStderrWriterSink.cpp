/*
 * Hands the message's payload, without any pattern applied, to WriteLineNow, bypassing the
 * writer's queue.
 */
#include "tools/streamer/common/cStderrWriterSink.h"

#include <spdlog/details/log_msg.h>

namespace Brenlow::Streamer::Tool {

void cStderrWriterSink::log(const spdlog::details::log_msg& msg) {
  m_writer.WriteLineNow(std::string_view(msg.payload.data(), msg.payload.size()));
}

}  // namespace Brenlow::Streamer::Tool
