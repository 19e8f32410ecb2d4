#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool::Serve {

// The stream the HTTP library answers one request on: it reads the request's bytes, which the
// connection reader has already taken in whole, and then the end, never more, so that no HTTP
// thread ever waits for a client to send; it writes to the connection's socket, waiting at most the
// write timeout for each part to go. One HTTP thread.
class cBufferedStream final : public httplib::Stream {
public:
  cBufferedStream(int nSocket, std::string_view sRequest, std::chrono::milliseconds writeTimeout)
      : m_nSocket(nSocket), m_sRequest(sRequest), m_writeTimeout(writeTimeout) {}

  bool is_readable() const override { return m_nRead < m_sRequest.size(); }
  bool is_writable() const override;
  ssize_t read(char* pBuffer, size_t nSize) override;
  ssize_t write(const char* pData, size_t nSize) override;
  void get_remote_ip_and_port(std::string& sIp, int& nPort) const override;
  void get_local_ip_and_port(std::string& sIp, int& nPort) const override;
  socket_t socket() const override { return m_nSocket; }

  // Whether a write failed or timed out: the client may hold part of an answer.
  bool get_WriteFailed() const noexcept { return m_bWriteFailed; }

private:
  int m_nSocket;
  std::string_view m_sRequest;
  size_t m_nRead = 0;
  std::chrono::milliseconds m_writeTimeout;
  bool m_bWriteFailed = false;
};

}  // namespace Brenlow::Streamer::Tool::Serve
