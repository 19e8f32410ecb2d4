#pragma once

#include <cstdint>
#include <thread>
#include <vector>

namespace Brenlow::Streamer::Bench {

// One data packet as it arrived: the kernel's receive time (CLOCK_REALTIME) and the module and
// packet that `streamer make` wrote into it.
struct tArrival {
  int64_t nNs = 0;
  int32_t nModule = 0;
  int32_t nPacket = 0;
};

// N UDP sockets on 127.0.0.1, each with a port of its own, read by one thread that polls them
// through epoll without sleeping (it keeps one core busy while it runs).
// Each MPEG-2 packet of a datagram is counted: the made production's data packets with their
// arrival time, the rest (PSI, null packets) as other. Start and Stop from one thread; the
// channels are read after Stop.
class cUdpCapture {
public:
  struct tChannel {
    std::vector<tArrival> aArrivals;
    uint64_t nDatagrams = 0;
    uint64_t nOtherPackets = 0;
    uint64_t nMalformed = 0;  // not whole packets, no sync byte, or a data packet naming no module
  };

  explicit cUdpCapture(size_t nChannels);
  ~cUdpCapture();
  cUdpCapture(const cUdpCapture&) = delete;
  cUdpCapture& operator=(const cUdpCapture&) = delete;

  uint16_t Port(size_t nChannel) const { return m_anPorts[nChannel]; }
  void Start();
  // Reads what is still queued, then ends the thread.
  void Stop();
  const tChannel& Channel(size_t nChannel) const { return m_aChannels[nChannel]; }

private:
  void run(std::stop_token stopToken);
  void drain(size_t nChannel);

  std::vector<int> m_anSockets;
  std::vector<uint16_t> m_anPorts;
  std::vector<tChannel> m_aChannels;  // written by the thread only, read after it has ended
  int m_nEpoll = -1;
  std::jthread m_thread;
};

}  // namespace Brenlow::Streamer::Bench
