#pragma once

namespace Brenlow::Streamer {

// Lets the calling thread's timed waits end at their deadlines. The kernel's default slack of
// 50 us may hold a lone wake-up back by that much, to coalesce it with others; a send thread
// would then leave its packets that much late. Once per thread; any later call costs a load.
void tightenTimerSlack() noexcept;

}  // namespace Brenlow::Streamer
