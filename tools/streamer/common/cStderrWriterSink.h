#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>

#include "tools/streamer/common/cStderrWriter.h"

namespace Brenlow::Streamer::Tool {

// A log output that writes its lines through a cStderrWriter, so that the writer's status line
// and the operator's typed text stay below them.
class cStderrWriterSink final : public spdlog::sinks::sink {
public:
  explicit cStderrWriterSink(cStderrWriter& writer) : m_writer(writer) {}

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}  // every line is flushed as it is written
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
  cStderrWriter& m_writer;
};

}  // namespace Brenlow::Streamer::Tool
