#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tools/streamer/output/IPacketWriter.h"
#include "tools/streamer/output/cDatagramQueue.h"
#include "tools/streamer/output/cOutputTarget.h"
#include "tools/streamer/output/cSendErrorTally.h"
#include "tools/streamer/output/cSrtLibrary.h"

namespace Brenlow::Streamer::Tool {

// SRT in live mode, one message per run of packets. A listener takes any number of callers,
// each getting every message from its connection on, and listens on after one leaves; a caller
// or a rendezvous connects in the background and again whenever the far end is lost. Sends
// never wait: a message libsrt does not take, or one sent while not connected, is counted as
// lost, never queued. Connections come and go on a thread of the sender's own.
class cSrtSender final : public IPacketWriter {
public:
  using tWarn = std::function<void(const std::string& sLine)>;

  // A listener binds at once, so that an address in use is refused before a play; a caller or a
  // rendezvous waits for its first try to connect (at most the connect timeout), so that a far
  // end that is up misses nothing of the start. std::runtime_error naming the target.
  cSrtSender(const cOutputTarget& target, std::string sDescription, std::optional<std::string> sPassphrase, tWarn warn);
  ~cSrtSender() override;
  cSrtSender(const cSrtSender&) = delete;
  cSrtSender& operator=(const cSrtSender&) = delete;

  void Append(std::span<const uint8_t> aPackets, tUtcTime dtFirst) override;
  size_t PendingBytes() const override { return m_queue.Bytes(); }
  void Flush() override;
  // Gives what libsrt holds up to the latency and a second to reach the far end, then closes.
  void Close() override;
  std::string Describe() const override { return m_sDescription; }
  void AddCounters(cOutputCounters& counters) const override;

  cSrtCounters Stats() const;

private:
  struct cConnection {
    int nSocket;
    std::string sPeer;
  };

  int newSocket() const;
  void run(std::stop_token stopToken);
  void runListener(std::stop_token stopToken, int nEpoll);
  void runCaller(std::stop_token stopToken, int nEpoll);
  bool waitBetweenTries(std::stop_token stopToken);
  void firstTryDone();
  // Closes a connection, keeping its counts.
  void dropLocked(size_t nIndex);
  void closeAll();

  const cSrtLibrary m_library;  // first: libsrt outlives every socket of the sender
  const cOutputTarget m_target;
  const std::string m_sDescription;
  const std::optional<std::string> m_sPassphrase;
  cSendErrorTally m_tally;
  std::vector<uint8_t> m_remote;  // a sockaddr of the far end (a caller, a rendezvous)
  std::vector<uint8_t> m_local;   // a sockaddr to bind, when there is one
  int m_nListener = -1;

  cDatagramQueue m_queue;  // used under the stage's lock

  mutable std::mutex m_mutex;
  std::vector<cConnection> m_aConnections;  // guarded by m_mutex
  cSrtCounters m_closed;                    // guarded by m_mutex: the connections gone
  uint64_t m_nDatagrams = 0;                // guarded by m_mutex
  uint64_t m_nBytes = 0;                    // guarded by m_mutex
  std::chrono::steady_clock::time_point m_lastSend;  // guarded by m_mutex
  bool m_bClosed = false;                   // guarded by m_mutex
  bool m_bFirstTryDone = false;             // guarded by m_mutex
  std::condition_variable m_firstTry;

  std::jthread m_worker;  // last: stopped before the rest goes
};

}  // namespace Brenlow::Streamer::Tool
