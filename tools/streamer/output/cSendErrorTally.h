#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/streamer/output/cOutputCounters.h"

namespace Brenlow::Streamer::Tool {

// The datagrams a sender lost, by kind of error, each kind told once through the warning
// callback, so that a target that fails for hours fills no log. Any thread.
class cSendErrorTally {
public:
  using tWarn = std::function<void(const std::string& sLine)>;

  cSendErrorTally(std::string sDescription, tWarn warn);

  // n datagrams lost for this kind; the first of a kind is told.
  void Count(const std::string& sKind, uint64_t n = 1);
  // Tells sLine the first time sKey comes; true that time.
  bool TellOnce(const std::string& sKey, const std::string& sLine);
  // Tells sLine every time (a connection made or lost).
  void Tell(const std::string& sLine) const;
  // Adds the errors so far to these counters.
  void AddTo(uint64_t& nErrors, tErrorKinds& aKinds) const;

private:
  const std::string m_sDescription;
  const tWarn m_warn;
  mutable std::mutex m_mutex;
  uint64_t m_nErrors = 0;             // guarded by m_mutex
  tErrorKinds m_aKinds;               // guarded by m_mutex
  std::vector<std::string> m_asTold;  // guarded by m_mutex
};

}  // namespace Brenlow::Streamer::Tool
