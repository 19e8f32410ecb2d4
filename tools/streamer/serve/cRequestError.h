#pragma once

#include <stdexcept>
#include <string>

namespace Brenlow::Streamer::Tool::Serve {

// A request refused with an HTTP status and a one-line reason; raised before anything changes.
class cRequestError : public std::runtime_error {
public:
  cRequestError(int nStatus, const std::string& sReason) : std::runtime_error(sReason), m_nStatus(nStatus) {}
  int get_Status() const noexcept { return m_nStatus; }

private:
  int m_nStatus;
};

}  // namespace Brenlow::Streamer::Tool::Serve
