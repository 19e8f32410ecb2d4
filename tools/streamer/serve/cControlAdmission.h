#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool::Serve {

// Bounds the control calls under way, waiting for their channel's turn or running, in all and
// per channel. A control call holds an HTTP thread while it waits; beyond the bounds the threads
// would all be waiting and reads would find none, so a call beyond them is refused at once.
// Any thread.
class cControlAdmission {
public:
  static constexpr size_t smk_nMaxCalls = 16;
  static constexpr size_t smk_nMaxCallsPerChannel = 4;

  // One admitted call; leaves the bounds when destroyed.
  class cTicket {
  public:
    cTicket(cControlAdmission& admission, std::string sChannel)
        : m_pAdmission(&admission), m_sChannel(std::move(sChannel)) {}
    ~cTicket();
    cTicket(cTicket&& other) noexcept;
    cTicket(const cTicket&) = delete;
    cTicket& operator=(const cTicket&) = delete;
    cTicket& operator=(cTicket&& other) noexcept;

  private:
    cControlAdmission* m_pAdmission;
    std::string m_sChannel;
  };

  // A cRequestError 503 when either bound is reached.
  cTicket Admit(std::string_view sChannel);

  size_t get_Calls() const;

private:
  void leave(const std::string& sChannel);

  mutable std::mutex m_mutex;
  size_t m_nCalls = 0;                                 // guarded by m_mutex
  std::map<std::string, size_t, std::less<>> m_calls;  // guarded by m_mutex: per channel
};

}  // namespace Brenlow::Streamer::Tool::Serve
