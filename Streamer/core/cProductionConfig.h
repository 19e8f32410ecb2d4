#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brenlow::Streamer {

// What a production's configuration file says, read by the rules cueing reads it with: each
// line trimmed and tested against the keys in their order, numbers from their leading digits,
// the segment list by its separator scan. Keys the file does not name stay unset. One thread at
// a time.
class cProductionConfig {
public:
  // The keys, in the order a line is tested against them.
  enum eKey : int32_t {
    eKey_TRANSPORT_MODULE_SIZE = 0,
    eKey_CURRENT_DATA_TYPE_MODULE_SIZE = 1,
    eKey_DATA_TYPE = 2,
    eKey_SEGMENT_DURATIONS = 3,
    eKey_DYNAMIC_DATA_SIZE = 4,
  };
  static constexpr std::array<eKey, 5> smk_aKeys{eKey_TRANSPORT_MODULE_SIZE, eKey_CURRENT_DATA_TYPE_MODULE_SIZE,
                                                 eKey_DATA_TYPE, eKey_SEGMENT_DURATIONS, eKey_DYNAMIC_DATA_SIZE};

  // The key as the file writes it ("transportModuleSize").
  static constexpr std::string_view KeyName(eKey eWhich) noexcept {
    switch (eWhich) {
      case eKey_TRANSPORT_MODULE_SIZE: return "transportModuleSize";
      case eKey_CURRENT_DATA_TYPE_MODULE_SIZE: return "currentDataTypeModuleSize";
      case eKey_DATA_TYPE: return "dataType";
      case eKey_SEGMENT_DURATIONS: return "segmentDurations";
      case eKey_DYNAMIC_DATA_SIZE: return "dynamicDataSize";
    }
    return "";
  }

  // The two files of a production or a live-data item: the directory as given, the base name
  // (a playtime's ID in decimal), ".config" or ".modules", then the back end's suffix.
  static std::string ConfigFileName(std::string_view sDirectory, std::string_view sBaseName, std::string_view sSuffix);
  static std::string DataFileName(std::string_view sDirectory, std::string_view sBaseName, std::string_view sSuffix);

  // Reads one line of a configuration file and returns the key it set; nothing for a line that
  // sets none. A value that does not read raises cFormatError or cOverflowError of the number
  // conversion, and the values of earlier lines stay.
  std::optional<eKey> ReadLine(std::string_view sLine);

  // Reads a whole configuration file, with the errors cueing raises (cProductionConfigReader).
  static cProductionConfig ReadFile(const std::string& sFileName);

  std::optional<int32_t> get_TransportModuleSize() const noexcept { return m_nTransportModuleSize; }
  // "currentDataTypeModuleSize": the bytes of one record of the data file.
  std::optional<int32_t> get_StaticDataSize() const noexcept { return m_nStaticDataSize; }
  std::optional<int32_t> get_DataType() const noexcept { return m_nDataType; }
  // As written; see DynamicDataSizeOfCue for the size a cue gives.
  std::optional<int32_t> get_DynamicDataSize() const noexcept { return m_nDynamicDataSize; }
  bool get_UsesSegments() const noexcept { return m_bUsesSegments; }
  // Every "segmentDurations" line's pieces, in file order.
  const std::vector<int32_t>& get_SegmentDurations() const noexcept { return m_alSegmentDurations; }

  void set_TransportModuleSize(int32_t nValue) { m_nTransportModuleSize = nValue; }
  void set_StaticDataSize(int32_t nValue) { m_nStaticDataSize = nValue; }
  void set_DataType(int32_t nValue) { m_nDataType = nValue; }
  void set_DynamicDataSize(int32_t nValue) { m_nDynamicDataSize = nValue; }
  // Marks the production segmented with these durations.
  void set_SegmentDurations(std::vector<int32_t> alDurations);

  // The dynamic size that cueing derives: module minus static size for data type 0, the static
  // size for data type 1, nDynamicDataSize as read for any other type.
  static int32_t DeriveDynamicDataSize(int32_t nDataType, int32_t nTransportModuleSize, int32_t nStaticDataSize,
                                       int32_t nDynamicDataSize) noexcept;

  // The dynamic size a first cue of this file gives; bDynamicSizeAsWritten for the back end that
  // keeps the written size (OpenTV).
  int32_t DynamicDataSizeOfCue(bool bDynamicSizeAsWritten) const noexcept;

  // Why a production cued from this file cannot play, in one line that names sFileName and the
  // key at fault; nothing when it can.
  std::optional<std::string> PlayProblem(std::string_view sFileName, bool bDynamicSizeAsWritten) const;

  // The file's text: one "key: value" line per key that is set, in key order; the segment list
  // separated by ", ", which every duration reads back from, one-digit ones included.
  std::string ToText() const;

private:
  std::optional<int32_t> m_nTransportModuleSize;
  std::optional<int32_t> m_nStaticDataSize;
  std::optional<int32_t> m_nDataType;
  std::optional<int32_t> m_nDynamicDataSize;
  bool m_bUsesSegments = false;
  std::vector<int32_t> m_alSegmentDurations;
};

}  // namespace Brenlow::Streamer
