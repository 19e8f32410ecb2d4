#include "Streamer/platform/timerSlack.h"

#include <sys/prctl.h>

namespace Brenlow::Streamer {

namespace {
// 0 would restore the default; a nanosecond is the least the kernel takes.
constexpr unsigned long knSlackNs = 1;
}  // namespace

void tightenTimerSlack() noexcept {
  thread_local const bool t_bTight = ::prctl(PR_SET_TIMERSLACK, knSlackNs, 0UL, 0UL, 0UL) == 0;
  static_cast<void>(t_bTight);
}

}  // namespace Brenlow::Streamer
