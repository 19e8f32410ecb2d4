#include "tools/streamer/output/cSrtLibrary.h"

#include <srt/srt.h>
#include <sys/syslog.h>

#include <mutex>
#include <stdexcept>

namespace Brenlow::Streamer::Tool {

namespace {

std::mutex g_mutex;
int g_nUsers = 0;  // guarded by g_mutex

}  // namespace

cSrtLibrary::cSrtLibrary() {
  std::scoped_lock lock(g_mutex);
  if (g_nUsers == 0) {
    if (srt_startup() < 0) throw std::runtime_error(std::string("cannot start libsrt: ") + srt_getlasterror_str());
    // The outputs tell what a site needs in lines of their own; libsrt's own lines would break
    // the service's log format.
    srt_setloglevel(LOG_CRIT);
  }
  ++g_nUsers;
}

cSrtLibrary::~cSrtLibrary() {
  std::scoped_lock lock(g_mutex);
  if (--g_nUsers == 0) srt_cleanup();
}

}  // namespace Brenlow::Streamer::Tool

#if defined(__SANITIZE_THREAD__)
// libsrt is not built for ThreadSanitizer, which then takes the handover between its own threads
// (its garbage collector frees a socket that its receive thread was done with) for a race, and
// the order of its own locks for a deadlock. Only what happens inside libsrt is let through; a
// race of ours on its calls is still reported.
extern "C" const char* __tsan_default_suppressions() { return "race:libsrt.so\nmutex:libsrt.so\ndeadlock:libsrt.so\n"; }
#endif
