/*
 * Counts control calls in and out under one mutex. Admit checks both bounds and raises the total
 * and the channel's count in one locked step; the ticket it returns lowers both through leave when
 * it is destroyed or assigned over. The ticket points back at its admission, which must outlive
 * it.
 */
#include "tools/streamer/serve/cControlAdmission.h"

#include <utility>

#include "tools/streamer/serve/cRequestError.h"

namespace Brenlow::Streamer::Tool::Serve {

cControlAdmission::cTicket::~cTicket() {
  if (m_pAdmission) m_pAdmission->leave(m_sChannel);
}

// The source is left with a null pointer, so its destructor gives nothing back and one admitted
// call is counted out once.
cControlAdmission::cTicket::cTicket(cTicket&& other) noexcept
    : m_pAdmission(std::exchange(other.m_pAdmission, nullptr)), m_sChannel(std::move(other.m_sChannel)) {}

cControlAdmission::cTicket& cControlAdmission::cTicket::operator=(cTicket&& other) noexcept {
  if (this != &other) {
    if (m_pAdmission) m_pAdmission->leave(m_sChannel);
    m_pAdmission = std::exchange(other.m_pAdmission, nullptr);
    m_sChannel = std::move(other.m_sChannel);
  }
  return *this;
}

cControlAdmission::cTicket cControlAdmission::Admit(std::string_view sChannel) {
  std::scoped_lock lock(m_mutex);
  if (m_nCalls >= smk_nMaxCalls)
    throw cRequestError(503, "the service is busy: " + std::to_string(smk_nMaxCalls) +
                                 " control calls are under way; try again");
  auto p = m_calls.find(sChannel);
  if (p != m_calls.end() && p->second >= smk_nMaxCallsPerChannel)
    throw cRequestError(503, "channel " + std::string(sChannel) + " is busy: " +
                                 std::to_string(smk_nMaxCallsPerChannel) + " control calls wait for it; try again");
  // Reached only past both checks, so a refused call leaves no entry behind.
  if (p == m_calls.end()) p = m_calls.emplace(std::string(sChannel), 0).first;
  ++p->second;
  ++m_nCalls;
  return cTicket(*this, std::string(sChannel));
}

size_t cControlAdmission::get_Calls() const {
  std::scoped_lock lock(m_mutex);
  return m_nCalls;
}

void cControlAdmission::leave(const std::string& sChannel) {
  std::scoped_lock lock(m_mutex);
  --m_nCalls;
  // An entry goes with its channel's last call, so the map holds only channels with calls under
  // way.
  if (const auto p = m_calls.find(sChannel); p != m_calls.end() && --p->second == 0) m_calls.erase(p);
}

}  // namespace Brenlow::Streamer::Tool::Serve
