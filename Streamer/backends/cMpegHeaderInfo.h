#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Brenlow::Streamer {

// The header description of MPEG-2 output: PID, payload kind and table id, parsed from XML.
// A parse and the reads may come from different threads; each read sees one whole state.
class cMpegHeaderInfo {
public:
  // The payload kinds that the MPEG-2 back end knows.
  enum class eKind { eNone, ePreparedStreamExceptPid, eElementaryStream, ePrivateSection, eUnknown };

  // A consistent copy of the fields, with the payload kind already classified.
  struct cSnapshot {
    int32_t nElementaryStreamPid = 0;
    int32_t nTableId = 0;
    eKind eKindOfType = eKind::eNone;
    uint64_t nVersion = 0;  // get_Version() of the state copied
  };

  cMpegHeaderInfo() = default;

  // Parses a header description document; see the README for its form.
  void set_MpegHeaderInfoString(const std::string& sMpegHeaderInfo);

  int32_t get_ElementaryStreamPid() const;
  int32_t get_TableId() const;
  std::optional<std::string> get_PrivateDataType() const;
  cSnapshot get_Snapshot() const;
  // Grows with every parse that stores something, so a reader can keep a snapshot until it moves.
  uint64_t get_Version() const noexcept { return m_nVersion.load(std::memory_order_acquire); }

private:
  mutable std::mutex m_mutex;
  int32_t m_nElementaryStreamPid = 0;
  int32_t m_nTableId = 0;
  std::optional<std::string> m_sPrivateDataType;
  eKind m_eKind = eKind::eNone;  // m_sPrivateDataType classified when it is stored
  std::atomic<uint64_t> m_nVersion{0};  // written under m_mutex
};

}  // namespace Brenlow::Streamer
