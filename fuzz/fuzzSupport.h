#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "Streamer/host/IStreamerLogger.h"

namespace Brenlow::Streamer::Fuzzing {

// Takes fields from the front of a fuzzer's input; past its end every field reads as zero.
class cFuzzInput {
public:
  cFuzzInput(const uint8_t* pData, size_t nSize) : m_aData(pData, nSize) {}

  uint8_t U8() { return m_aData.empty() ? uint8_t{0} : take(1)[0]; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(static_cast<uint64_t>(U32()) << 32 | U32()); }

  // Up to n bytes, fewer at the end of the input.
  std::span<const uint8_t> Bytes(size_t n) { return take(n); }
  std::span<const uint8_t> Rest() { return take(m_aData.size()); }
  std::string RestAsText() {
    const auto aRest = Rest();
    return std::string(reinterpret_cast<const char*>(aRest.data()), aRest.size());
  }
  size_t Remaining() const noexcept { return m_aData.size(); }

private:
  std::span<const uint8_t> take(size_t n) {
    const size_t nTaken = n < m_aData.size() ? n : m_aData.size();
    const auto aTaken = m_aData.first(nTaken);
    m_aData = m_aData.subspan(nTaken);
    return aTaken;
  }

  std::span<const uint8_t> m_aData;
};

// Reports a broken property of the code under test as a crash, so the fuzzer keeps the input.
[[noreturn]] inline void fuzzFail(std::string_view sWhat) {
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(sWhat.size()), sWhat.data());
  std::abort();
}

inline void fuzzCheck(bool bCondition, std::string_view sWhat) {
  if (!bCondition) fuzzFail(sWhat);
}

// Silences debug assertions: arbitrary input breaks the invariants they report on purpose.
void quietDebugAssertions();

// A folder of this process for the files of one input, in memory when /dev/shm exists; it is
// removed when the process ends.
const std::filesystem::path& fuzzScratchDir();

// Writes the bytes to the file, replacing it.
void writeFuzzFile(const std::filesystem::path& path, std::span<const uint8_t> aBytes);
inline void writeFuzzFile(const std::filesystem::path& path, std::string_view sText) {
  writeFuzzFile(path, std::span(reinterpret_cast<const uint8_t*>(sText.data()), sText.size()));
}

// A logger that formats nothing and keeps nothing but counts the lines at each level.
class cCountingLogger : public IStreamerLogger {
public:
  void LogStreamerMessage(eStreamerLogLevel eLevel, const std::string& sMessage) override {
    if (eLevel >= 0 && eLevel < 5) ++m_anLines[eLevel];
    m_nBytes += sMessage.size();
  }
  size_t m_anLines[5] = {};
  size_t m_nBytes = 0;
};

}  // namespace Brenlow::Streamer::Fuzzing
