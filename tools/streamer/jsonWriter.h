#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Brenlow::Streamer::Tool {

// The JSON string literal of a text: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 replaced by U+FFFD, so the result is always valid JSON.
std::string jsonString(std::string_view sText);

// Writes one JSON document into a string, placing the commas itself. One thread at a time.
class cJsonWriter {
public:
  explicit cJsonWriter(std::string& sOut) : m_sOut(sOut) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view sKey);
  void value(std::string_view sText);
  void value(const char* sText) { value(std::string_view(sText)); }
  void value(int64_t nValue);
  void value(uint64_t nValue);
  void value(int32_t nValue) { value(int64_t{nValue}); }
  void value(bool bValue);
  template <typename tValue>
  void field(std::string_view sKey, const tValue& value_) {
    key(sKey);
    value(value_);
  }

private:
  void beforeValue();

  std::string& m_sOut;
  std::vector<bool> m_abHasItems;  // one per open object or array
  bool m_bAfterKey = false;
};

}  // namespace Brenlow::Streamer::Tool
