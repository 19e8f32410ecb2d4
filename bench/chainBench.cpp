// bench_chain: the output stage on SRT and RIST beside bare loops of the libraries' own sends in
// the same run.
//
//   bench_chain [--quick]
//
// Cost per datagram: the stage on an srt:// caller (seven 188-byte packets a datagram, handed
// over one by one as the library does, no PSI, a clock that stands still so that each full
// datagram leaves at once) beside a bare loop of srt_sendmsg2 of the same 1316-byte datagrams on
// a connection to the same receiver; and the stage on a rist:// target beside a bare loop of
// rist_sender_data_write. Each round opens fresh connections, so that both loops meet empty
// send buffers; a receiver of the bench's own (libsrt, librist) reads everything. Best of the
// rounds, interleaved; the figure is the ratio of stage to bare.

#include <librist/librist.h>
#include <srt/srt.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Streamer/Streamer.h"
#include "bench/latencyStats.h"
#include "bench/loopback.h"
#include "tools/streamer/output/cOutputStage.h"
#include "tools/streamer/output/cSrtLibrary.h"

namespace Brenlow::Streamer::Bench {

namespace {

using Tool::cOutputOptions;
using Tool::cOutputStage;
using Tool::cTransportDescription;
using Tool::eBackend;

constexpr size_t knPackets = 7;
constexpr size_t knPacket = 188;

std::array<uint8_t, knPacket> dataPacket(uint8_t nCounter) {
  std::array<uint8_t, knPacket> a{};
  a.fill(0x5A);
  a[0] = 0x47;
  a[1] = 0x03;
  a[2] = 0xE9;
  a[3] = static_cast<uint8_t>(0x10 | (nCounter & 0x0F));
  return a;
}

cTransportDescription description() {
  cTransportDescription d;
  d.nDataPid = 1001;
  d.nPacketsPerModule = 4;
  return d;
}

std::vector<uint8_t> datagram() {
  std::vector<uint8_t> a(knPackets * knPacket);
  for (size_t n = 0; n < knPackets; ++n) std::memcpy(a.data() + n * knPacket, dataPacket(static_cast<uint8_t>(n)).data(), knPacket);
  return a;
}

// Nanoseconds per datagram of a stage on this target, its packets handed over one by one.
double stageCostNs(const std::string& sTarget, size_t nDatagrams) {
  cOutputOptions options;
  options.sTarget = sTarget;
  options.bPsi = false;
  cOutputStage stage(options, eBackend::eMpeg, description(), std::make_shared<cManualClock>(), [](const std::string&) {});
  std::vector<std::array<uint8_t, knPacket>> aPackets;
  for (size_t n = 0; n < 16; ++n) aPackets.push_back(dataPacket(static_cast<uint8_t>(n)));
  const int64_t nStart = monotonicNs();
  for (size_t n = 0; n < nDatagrams * knPackets; ++n) stage.Packet(aPackets[n & 15]);
  const int64_t nEnd = monotonicNs();
  stage.Finish();
  return static_cast<double>(nEnd - nStart) / static_cast<double>(nDatagrams);
}

// ---- SRT

// A listener of libsrt on a loopback port that reads every message of every caller.
class cSrtReceiver {
public:
  cSrtReceiver() {
    m_nListener = srt_create_socket();
    const SRT_TRANSTYPE eLive = SRTT_LIVE;
    srt_setsockflag(m_nListener, SRTO_TRANSTYPE, &eLive, sizeof eLive);
    sockaddr_in address = loopbackAddress(0);
    if (srt_bind(m_nListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SRT_ERROR ||
        srt_listen(m_nListener, 4) == SRT_ERROR)
      throw std::runtime_error(std::string("bench SRT receiver: ") + srt_getlasterror_str());
    int nLength = sizeof address;
    srt_getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &nLength);
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~cSrtReceiver() {
    m_bStop = true;
    srt_close(m_nListener);
    m_thread.join();
  }
  uint16_t Port() const { return m_nPort; }

private:
  void run() {
    const int nEpoll = srt_epoll_create();
    srt_epoll_set(nEpoll, SRT_EPOLL_ENABLE_EMPTY);
    const int nIn = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    srt_epoll_add_usock(nEpoll, m_nListener, &nIn);
    std::vector<char> aBuffer(1500);
    SRT_EPOLL_EVENT aEvents[8];
    while (!m_bStop) {
      const int nEvents = srt_epoll_uwait(nEpoll, aEvents, 8, 50);
      for (int i = 0; i < nEvents; ++i) {
        if (aEvents[i].fd == m_nListener) {
          const int nCaller = srt_accept(m_nListener, nullptr, nullptr);
          if (nCaller != SRT_INVALID_SOCK) {
            const bool bNo = false;
            srt_setsockflag(nCaller, SRTO_RCVSYN, &bNo, sizeof bNo);
            srt_epoll_add_usock(nEpoll, nCaller, &nIn);
          }
          continue;
        }
        while (srt_recvmsg(aEvents[i].fd, aBuffer.data(), static_cast<int>(aBuffer.size())) > 0) {
        }
        if (srt_getsockstate(aEvents[i].fd) != SRTS_CONNECTED) {
          srt_epoll_remove_usock(nEpoll, aEvents[i].fd);
          srt_close(aEvents[i].fd);
        }
      }
    }
    srt_epoll_release(nEpoll);
  }

  int m_nListener = SRT_INVALID_SOCK;
  uint16_t m_nPort = 0;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

double bareSrtCostNs(uint16_t nPort, size_t nDatagrams) {
  const int nSocket = srt_create_socket();
  const SRT_TRANSTYPE eLive = SRTT_LIVE;
  srt_setsockflag(nSocket, SRTO_TRANSTYPE, &eLive, sizeof eLive);
  const sockaddr_in address = loopbackAddress(nPort);
  if (srt_connect(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SRT_ERROR)
    throw std::runtime_error(std::string("bench SRT caller: ") + srt_getlasterror_str());
  // As the stage sends: without waiting for room.
  const bool bNo = false;
  srt_setsockflag(nSocket, SRTO_SNDSYN, &bNo, sizeof bNo);
  const std::vector<uint8_t> aDatagram = datagram();
  const int64_t nStart = monotonicNs();
  for (size_t n = 0; n < nDatagrams; ++n)
    srt_sendmsg2(nSocket, reinterpret_cast<const char*>(aDatagram.data()), static_cast<int>(aDatagram.size()), nullptr);
  const int64_t nEnd = monotonicNs();
  srt_close(nSocket);
  return static_cast<double>(nEnd - nStart) / static_cast<double>(nDatagrams);
}

// ---- RIST

// A receiver of librist on a loopback port that takes every packet and lets it go.
class cRistReceiver {
public:
  explicit cRistReceiver(uint16_t nPort) {
    rist_logging_set(&m_pLogging, RIST_LOG_ERROR, nullptr, nullptr, nullptr, nullptr);
    if (rist_receiver_create(&m_pContext, RIST_PROFILE_MAIN, m_pLogging) != 0) throw std::runtime_error("bench RIST receiver");
    rist_peer_config* pConfig = nullptr;
    const std::string sUrl = "rist://@127.0.0.1:" + std::to_string(nPort);
    rist_parse_address2(sUrl.c_str(), &pConfig);
    rist_peer* pPeer = nullptr;
    rist_peer_create(m_pContext, &pPeer, pConfig);
    rist_peer_config_free2(&pConfig);
    rist_receiver_data_callback_set2(m_pContext, onData, nullptr);
    rist_start(m_pContext);
  }
  ~cRistReceiver() {
    rist_destroy(m_pContext);
    rist_logging_settings_free2(&m_pLogging);
  }

private:
  static int onData(void*, rist_data_block* pBlock) {
    rist_receiver_data_block_free2(&pBlock);
    return 0;
  }
  rist_logging_settings* m_pLogging = nullptr;
  rist_ctx* m_pContext = nullptr;
};

double bareRistCostNs(uint16_t nPort, size_t nDatagrams) {
  rist_logging_settings* pLogging = nullptr;
  rist_logging_set(&pLogging, RIST_LOG_ERROR, nullptr, nullptr, nullptr, nullptr);
  rist_ctx* pContext = nullptr;
  rist_sender_create(&pContext, RIST_PROFILE_MAIN, 0, pLogging);
  rist_peer_config* pConfig = nullptr;
  const std::string sUrl = "rist://127.0.0.1:" + std::to_string(nPort);
  rist_parse_address2(sUrl.c_str(), &pConfig);
  rist_peer* pPeer = nullptr;
  rist_peer_create(pContext, &pPeer, pConfig);
  rist_peer_config_free2(&pConfig);
  rist_start(pContext);
  const std::vector<uint8_t> aDatagram = datagram();
  const int64_t nStart = monotonicNs();
  for (size_t n = 0; n < nDatagrams; ++n) {
    rist_data_block block{};
    block.payload = aDatagram.data();
    block.payload_len = aDatagram.size();
    rist_sender_data_write(pContext, &block);
  }
  const int64_t nEnd = monotonicNs();
  rist_destroy(pContext);
  rist_logging_settings_free2(&pLogging);
  return static_cast<double>(nEnd - nStart) / static_cast<double>(nDatagrams);
}

uint16_t freeUdpPort() {
  const int nSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const uint16_t nPort = bindToFreeLoopbackPort(nSocket);
  ::close(nSocket);
  return nPort;
}

}  // namespace

int run(int argc, char** argv) {
  const bool bQuick = argc > 1 && std::string(argv[1]) == "--quick";
  // Within the send buffers of both libraries, so that no send meets a full one.
  const size_t nDatagrams = bQuick ? 200 : 1'000;
  const int nRounds = bQuick ? 1 : 15;
  const Tool::cSrtLibrary srt;
  {
    const cSrtReceiver receiver;
    const std::string sTarget = "srt://127.0.0.1:" + std::to_string(receiver.Port());
    double dStage = 1e300, dBare = 1e300;
    for (int n = 0; n < nRounds; ++n) {
      dBare = std::min(dBare, bareSrtCostNs(receiver.Port(), nDatagrams));
      dStage = std::min(dStage, stageCostNs(sTarget, nDatagrams));
    }
    std::printf("SRT, cost per datagram of 7 packets to a loopback receiver (best of %d x %zu):\n", nRounds, nDatagrams);
    std::printf("  output stage %.0f ns, bare srt_sendmsg2 %.0f ns: ratio %.2f (target at most 1.5)\n", dStage, dBare, dStage / dBare);
  }
  {
    const uint16_t nPort = freeUdpPort();
    const cRistReceiver receiver(nPort);
    const std::string sTarget = "rist://127.0.0.1:" + std::to_string(nPort);
    double dStage = 1e300, dBare = 1e300;
    for (int n = 0; n < nRounds; ++n) {
      dBare = std::min(dBare, bareRistCostNs(nPort, nDatagrams));
      dStage = std::min(dStage, stageCostNs(sTarget, nDatagrams));
    }
    std::printf("RIST (main profile), cost per datagram of 7 packets to a loopback receiver (best of %d x %zu):\n", nRounds,
                nDatagrams);
    std::printf("  output stage %.0f ns, bare rist_sender_data_write %.0f ns: ratio %.2f (target at most 1.5)\n", dStage, dBare,
                dStage / dBare);
  }
  return 0;
}

}  // namespace Brenlow::Streamer::Bench

int main(int argc, char** argv) { return Brenlow::Streamer::Bench::run(argc, argv); }
