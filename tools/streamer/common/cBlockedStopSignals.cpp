/*
 * Blocks the stop signals for the calling thread when made and puts back its earlier mask when
 * destroyed. Both work on the current thread's mask, so the same thread must make and destroy the
 * object.
 */
#include "tools/streamer/common/cBlockedStopSignals.h"

#include <pthread.h>

namespace Brenlow::Streamer::Tool {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

cBlockedStopSignals::cBlockedStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

// Setting the saved mask, rather than unblocking the three signals, keeps a signal blocked that
// was blocked before.
cBlockedStopSignals::~cBlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

}  // namespace Brenlow::Streamer::Tool
