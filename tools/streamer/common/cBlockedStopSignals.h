#pragma once

#include <signal.h>

namespace Brenlow::Streamer::Tool {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread it starts
// afterwards, so that the one thread that waits for them (the play's console, the service's main thread)
// receives them as a stop; the destructor restores the mask.
// Made by the thread that starts the others, before it starts them.
class cBlockedStopSignals {
public:
  cBlockedStopSignals();
  ~cBlockedStopSignals();
  cBlockedStopSignals(const cBlockedStopSignals&) = delete;
  cBlockedStopSignals& operator=(const cBlockedStopSignals&) = delete;

private:
  sigset_t m_previous{};
};

// SIGINT, SIGTERM and SIGHUP: the signals that stop a play or a service.
sigset_t stopSignals();

}  // namespace Brenlow::Streamer::Tool
