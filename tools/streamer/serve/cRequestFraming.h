#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Brenlow::Streamer::Tool::Serve {

// Where one HTTP/1.1 request ends in the bytes a connection has sent so far (RFC 9112, section
// 6): its head up to the empty line, then a body of Content-Length bytes or in chunks. Framing
// that cannot be trusted (a Content-Length that is no number, two that differ, one beside
// Transfer-Encoding, a transfer coding other than chunked) is refused, as the RFC asks, and so
// are a head or a body over their limits. What the request says beyond its framing is left to
// the HTTP library. Immutable; any thread.
class cRequestFraming {
public:
  enum class eVerdict { eIncomplete, eComplete, eRefused };
  struct cResult {
    eVerdict eState = eVerdict::eIncomplete;
    size_t nLength = 0;       // eComplete: the request's bytes, head and body
    int nStatus = 0;          // eRefused: 400, 413 or 431
    std::string sReason;      // eRefused
    bool bExpectsContinue = false;  // eIncomplete: the head is whole and asks for "100 Continue"
  };

  cRequestFraming(size_t nMaxHeadBytes, size_t nMaxBodyBytes) : m_nMaxHead(nMaxHeadBytes), m_nMaxBody(nMaxBodyBytes) {}

  cResult Frame(std::string_view sBytes) const;

  // The most bytes a request may take, its head and a chunked body's own lines included.
  size_t get_MaxRequestBytes() const noexcept { return m_nMaxHead + 4 * m_nMaxBody + 2 * smk_nMaxChunkLine; }

  // A chunk-size line, its extensions included, is never longer than this.
  static constexpr size_t smk_nMaxChunkLine = 1024;

private:
  cResult chunkedBody(std::string_view sBytes, size_t nHead) const;

  size_t m_nMaxHead;
  size_t m_nMaxBody;
};

}  // namespace Brenlow::Streamer::Tool::Serve
