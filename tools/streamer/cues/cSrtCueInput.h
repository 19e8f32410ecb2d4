#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "tools/streamer/cues/ICueInput.h"
#include "tools/streamer/cues/cWakeEvent.h"

namespace Brenlow::Streamer::Tool::Cues {

// An SRT connection in live mode. A caller connects on the reader thread and again a second
// after every failure or loss; a listener takes one caller at a time, a new caller in place of
// the one before (a sender that restarts is back at once), and keeps listening after a caller
// leaves. The passphrase comes from passphrase_file's first line or STREAMER_SRT_PASSPHRASE,
// and is never logged.
class cSrtCueInput final : public ICueInput {
public:
  cSrtCueInput(const cCueSourceUrl& url, tCueLog log);
  ~cSrtCueInput() override;
  cSrtCueInput(const cSrtCueInput&) = delete;
  cSrtCueInput& operator=(const cSrtCueInput&) = delete;

  std::optional<std::span<const uint8_t>> Receive(std::span<uint8_t> aBuffer) override;
  void Wake() noexcept override { m_wake.Signal(); }
  uint16_t get_LocalPort() const noexcept override { return m_nLocalPort; }

private:
  // libsrt's start and end, counted by the library itself, so every user may have its own.
  class cLibrary {
  public:
    cLibrary();
    ~cLibrary();
    cLibrary(const cLibrary&) = delete;
    cLibrary& operator=(const cLibrary&) = delete;
  };

  int newSocket();
  void startConnect();
  void closeData(const std::string& sWhy);
  void log(IStreamerLogger::eStreamerLogLevel eLevel, const std::string& sLine) const;

  cLibrary m_library;  // first in, last out
  const cCueSourceUrl m_url;
  tCueLog m_log;
  std::string m_sPassphrase;
  sockaddr_storage m_address{};
  int m_nAddressLength = 0;
  int m_nEpoll = -1;
  int m_nListener = -1;  // SRTSOCKET
  int m_nData = -1;      // SRTSOCKET: the connection, or a caller's attempt
  bool m_bConnecting = false;
  bool m_bWarnedConnect = false;
  std::chrono::steady_clock::time_point m_nextAttempt{};
  cWakeEvent m_wake;
  uint16_t m_nLocalPort = 0;
};

}  // namespace Brenlow::Streamer::Tool::Cues
