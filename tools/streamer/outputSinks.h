#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace Brenlow::Streamer::Tool {

// Where the packets of a play go. Write is called by the library's threads, Close once at the
// end; both raise std::runtime_error naming the target when it fails. Safe from any thread.
class IOutputSink {
public:
  virtual ~IOutputSink() = default;
  virtual void Write(std::span<const uint8_t> aPacket) = 0;
  virtual void Close() = 0;
  virtual std::string Describe() const = 0;
};

// A file, replaced when it exists.
class cFileSink final : public IOutputSink {
public:
  explicit cFileSink(std::filesystem::path file);
  ~cFileSink() override;
  void Write(std::span<const uint8_t> aPacket) override;
  void Close() override;
  std::string Describe() const override { return m_file.string(); }

private:
  std::mutex m_mutex;
  const std::filesystem::path m_file;
  std::FILE* m_pFile = nullptr;  // guarded by m_mutex
  std::vector<char> m_aBuffer;
};

// Standard output.
class cStdoutSink final : public IOutputSink {
public:
  void Write(std::span<const uint8_t> aPacket) override;
  void Close() override;
  std::string Describe() const override { return "standard output"; }

private:
  std::mutex m_mutex;
};

// UDP datagrams to one host and port: up to nPacketsPerDatagram packets each; a partly filled
// datagram leaves smk_flushDelay after its last packet, so datagrams keep the packets' pacing.
class cUdpSink final : public IOutputSink {
public:
  static constexpr std::chrono::milliseconds smk_flushDelay{2};

  // sTarget is HOST:PORT, [IPv6]:PORT, :PORT or PORT (the last two on the loopback address).
  cUdpSink(const std::string& sTarget, int32_t nPacketsPerDatagram);
  ~cUdpSink() override;
  void Write(std::span<const uint8_t> aPacket) override;
  void Close() override;
  std::string Describe() const override { return "UDP " + m_sTarget; }

private:
  void flushLocked();
  void flusher(std::stop_token stopToken);
  void throwIfFailedLocked() const;

  const std::string m_sTarget;
  const size_t m_nPacketsPerDatagram;
  int m_nSocket = -1;
  mutable std::mutex m_mutex;
  std::condition_variable_any m_cv;
  std::vector<uint8_t> m_aDatagram;  // guarded by m_mutex
  size_t m_nPacketsInDatagram = 0;   // guarded by m_mutex
  std::chrono::steady_clock::time_point m_flushAt{};  // guarded by m_mutex
  std::string m_sError;              // guarded by m_mutex
  std::jthread m_flusher;            // last, so it stops before the rest goes
};

// "HOST:PORT" split; std::runtime_error naming the text when it is not one.
struct cUdpTarget {
  std::string sHost;
  std::string sPort;
};
cUdpTarget parseUdpTarget(const std::string& sTarget);

}  // namespace Brenlow::Streamer::Tool
