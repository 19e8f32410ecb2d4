/*
 * Appends JSON text straight to a string owned by the caller, with keys and texts passing through
 * jsonString. Commas are decided in beforeValue alone, which runs ahead of values, keys and
 * opening brackets and reads one flag per open container plus a flag for a key just written. The
 * caller must pair each begin with its end and, inside an object, call key before each value.
 */
#include "tools/streamer/jsonWriter.h"

#include <cstdio>

namespace Brenlow::Streamer::Tool {

namespace {

// The length of the UTF-8 sequence at sText[n], or 0 when it is not well formed.
size_t utf8SequenceLength(std::string_view sText, size_t n) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(sText[i]); };
  const unsigned char c = byte(n);
  size_t nLength = 0;
  uint32_t nMin = 0;
  uint32_t nCode = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could start only overlong forms, and F5 upwards would exceed U+10FFFF, so they end
  // in the 0 branch together with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    nLength = 2, nMin = 0x80, nCode = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    nLength = 3, nMin = 0x800, nCode = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    nLength = 4, nMin = 0x10000, nCode = c & 0x07;
  } else {
    return 0;
  }
  if (n + nLength > sText.size()) return 0;
  for (size_t i = 1; i < nLength; ++i) {
    if ((byte(n + i) & 0xC0) != 0x80) return 0;
    nCode = nCode << 6 | (byte(n + i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below the minimum 0x800, and ED A0 80 to the surrogate 0xD800; both are
  // refused.
  if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF)) return 0;
  return nLength;
}

}  // namespace

std::string jsonString(std::string_view sText) {
  std::string sOut = "\"";
  for (size_t n = 0; n < sText.size();) {
    const unsigned char c = static_cast<unsigned char>(sText[n]);
    const size_t nLength = utf8SequenceLength(sText, n);
    if (nLength == 0) {
      // One replacement per bad byte: a text cut off after E2 82 yields two.
      sOut += "\\ufffd";
      ++n;
      continue;
    }
    if (nLength > 1) {
      sOut.append(sText.substr(n, nLength));
      n += nLength;
      continue;
    }
    switch (c) {
      case '"': sOut += "\\\""; break;
      case '\\': sOut += "\\\\"; break;
      case '\b': sOut += "\\b"; break;
      case '\f': sOut += "\\f"; break;
      case '\n': sOut += "\\n"; break;
      case '\r': sOut += "\\r"; break;
      case '\t': sOut += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char aEscape[8];
          std::snprintf(aEscape, sizeof aEscape, "\\u%04x", c);
          sOut += aEscape;
        } else {
          sOut += static_cast<char>(c);
        }
    }
    ++n;
  }
  sOut += '"';
  return sOut;
}

void cJsonWriter::beforeValue() {
  // The key already placed the comma for this pair, so its value adds none.
  if (m_bAfterKey) {
    m_bAfterKey = false;
    return;
  }
  if (!m_abHasItems.empty()) {
    if (m_abHasItems.back()) m_sOut += ',';
    m_abHasItems.back() = true;
  }
}

void cJsonWriter::beginObject() {
  beforeValue();
  m_sOut += '{';
  m_abHasItems.push_back(false);
}

void cJsonWriter::endObject() {
  // This uncovers the parent's flag, set when the container was opened, so the next sibling gets
  // its comma.
  m_abHasItems.pop_back();
  m_sOut += '}';
}

void cJsonWriter::beginArray() {
  beforeValue();
  m_sOut += '[';
  m_abHasItems.push_back(false);
}

void cJsonWriter::endArray() {
  m_abHasItems.pop_back();
  m_sOut += ']';
}

void cJsonWriter::key(std::string_view sKey) {
  beforeValue();
  m_sOut += jsonString(sKey);
  m_sOut += ':';
  m_bAfterKey = true;
}

void cJsonWriter::value(std::string_view sText) {
  beforeValue();
  m_sOut += jsonString(sText);
}

void cJsonWriter::value(int64_t nValue) {
  beforeValue();
  m_sOut += std::to_string(nValue);
}

void cJsonWriter::value(uint64_t nValue) {
  beforeValue();
  m_sOut += std::to_string(nValue);
}

void cJsonWriter::value(bool bValue) {
  beforeValue();
  m_sOut += bValue ? "true" : "false";
}

}  // namespace Brenlow::Streamer::Tool
