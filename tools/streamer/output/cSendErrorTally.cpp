/*
 * Counts lost datagrams by kind and passes warnings on. State is changed under m_mutex, while the
 * callback runs after the lock is released, so a slow one does not hold up other counting threads.
 */
#include "tools/streamer/output/cSendErrorTally.h"

#include <algorithm>

namespace Brenlow::Streamer::Tool {

cSendErrorTally::cSendErrorTally(std::string sDescription, tWarn warn)
    : m_sDescription(std::move(sDescription)), m_warn(std::move(warn)) {}

void cSendErrorTally::Count(const std::string& sKind, uint64_t n) {
  bool bFirst = false;
  {
    std::scoped_lock lock(m_mutex);
    m_nErrors += n;
    // Looked up before the kind is added, or no kind would ever count as the first.
    bFirst = std::none_of(m_aKinds.begin(), m_aKinds.end(), [&](const auto& kind) { return kind.first == sKind; });
    cOutputCounters::AddErrorKind(m_aKinds, sKind, n);
  }
  if (bFirst && m_warn) m_warn("streamer: cannot send to " + m_sDescription + ": " + sKind + "; each datagram lost so is counted");
}

bool cSendErrorTally::TellOnce(const std::string& sKey, const std::string& sLine) {
  {
    std::scoped_lock lock(m_mutex);
    if (std::find(m_asTold.begin(), m_asTold.end(), sKey) != m_asTold.end()) return false;
    // Noted before it is told, so a second thread with the same key stays silent.
    m_asTold.push_back(sKey);
  }
  Tell(sLine);
  return true;
}

void cSendErrorTally::Tell(const std::string& sLine) const {
  if (m_warn) m_warn(sLine);
}

void cSendErrorTally::AddTo(uint64_t& nErrors, tErrorKinds& aKinds) const {
  std::scoped_lock lock(m_mutex);
  nErrors += m_nErrors;
  for (const auto& [sKind, n] : m_aKinds) cOutputCounters::AddErrorKind(aKinds, sKind, n);
}

}  // namespace Brenlow::Streamer::Tool
