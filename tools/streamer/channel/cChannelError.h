#pragma once

#include <stdexcept>
#include <string>

namespace Brenlow::Streamer::Tool {

// A control call the channel refused, having changed nothing; what() is one line that says why.
// The reason tells a front end how to answer: the HTTP API maps it to a status code.
class cChannelError : public std::runtime_error {
public:
  enum class eReason {
    eBadRequest,   // the call itself is wrong: a production that cannot play, a missing file, a skip before the start
    eRefused,      // the state refuses it: nothing plays, another play is on, a live pause is in force
    eBusy,         // it could not get its turn among the channel's calls in time
    eUnavailable,  // the channel cannot carry it out now: it is closing, its output cannot be opened
  };

  cChannelError(eReason eWhy, const std::string& sMessage) : std::runtime_error(sMessage), m_eReason(eWhy) {}
  eReason get_Reason() const noexcept { return m_eReason; }

private:
  eReason m_eReason;
};

}  // namespace Brenlow::Streamer::Tool
