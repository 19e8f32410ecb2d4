/*
 * Turns an XML description into the PID, table id and payload kind from which packet headers are
 * rewritten. A parse walks from the root element through ProgramStream, PATEntry and PMT, converts
 * the values without holding the lock, then commits them together with a version bump. Readers
 * take the same mutex, and one that compares version numbers can keep its snapshot until the
 * number moves.
 */
#include "Streamer/backends/cMpegHeaderInfo.h"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "Streamer/platform/errors.h"
#include "Streamer/platform/numberParsing.h"

namespace Brenlow::Streamer {

namespace {

constexpr int32_t knMaxPid = 0x1FFF;  // 13 bits

// Matching is exact and case-sensitive. An unlisted name must stay distinct from eNone: the MPEG
// sender passes packets unchanged for eNone but throws for eUnknown.
cMpegHeaderInfo::eKind classifyType(const std::string& sType) {
  if (sType.empty()) return cMpegHeaderInfo::eKind::eNone;
  if (sType == "PreparedStreamExceptPid") return cMpegHeaderInfo::eKind::ePreparedStreamExceptPid;
  if (sType == "ElementaryStream") return cMpegHeaderInfo::eKind::eElementaryStream;
  if (sType == "PrivateSection") return cMpegHeaderInfo::eKind::ePrivateSection;
  return cMpegHeaderInfo::eKind::eUnknown;
}

// The child element of that name, or cArgumentError naming it.
pugi::xml_node requiredChild(pugi::xml_node parent, const char* sName) {
  pugi::xml_node child = parent.child(sName);
  if (!child) {
    throw cArgumentError(fmt::format("The MPEG header description has no {0} element!", sName));
  }
  return child;
}

// 8191 is accepted and 8192 refused, so a stored PID fits the five high and eight low bits that
// the packet header has for it.
int32_t parsePid(const char* sValue) {
  const int32_t nPid = parseInt32(sValue);
  if (nPid < 0 || nPid > knMaxPid) {
    throw cArgumentError(fmt::format("PID {0} is outside the range 0 to 8191!", nPid));
  }
  return nPid;
}

}  // namespace

void cMpegHeaderInfo::set_MpegHeaderInfoString(const std::string& sMpegHeaderInfo) {
  pugi::xml_document doc;
  // Comments and processing instructions stay nodes, so that one of them first under PMT
  // leaves the description as it was.
  const pugi::xml_parse_result result =
      doc.load_buffer(sMpegHeaderInfo.data(), sMpegHeaderInfo.size(),
                      pugi::parse_default | pugi::parse_comments | pugi::parse_pi,
                      pugi::encoding_utf8);
  // Nothing has been stored yet, so a malformed document leaves the previous description and its
  // version in place.
  if (!result) {
    throw cXmlError(fmt::format("{0} at offset {1}", result.description(), result.offset));
  }

  // The innermost call runs first, so the error names the outermost missing level. The root
  // element's own name is not checked.
  const pugi::xml_node pmt =
      requiredChild(requiredChild(requiredChild(doc.document_element(), "ProgramStream"),
                                  "PATEntry"),
                    "PMT");
  // Only the first child counts. An empty PMT yields a null node, which also takes the early
  // return.
  const pugi::xml_node payload = pmt.first_child();
  if (payload.type() != pugi::node_element) return;

  std::string sType = payload.name();
  // Classified before store runs, because store moves the string away; for the same reason each
  // path calls store once.
  const eKind eKindOfType = classifyType(sType);

  // A failed conversion still stores what came before it, as one change.
  const auto store = [&](std::optional<int32_t> nPid, std::optional<int32_t> nTableId) {
    std::scoped_lock lock(m_mutex);
    m_sPrivateDataType = std::move(sType);
    m_eKind = eKindOfType;
    // An absent value keeps the number from an earlier parse.
    if (nPid) m_nElementaryStreamPid = *nPid;
    if (nTableId) m_nTableId = *nTableId;
    m_nVersion.fetch_add(1, std::memory_order_release);
  };

  int32_t nPid = 0;
  try {
    nPid = parsePid(payload.attribute("PID").value());
  } catch (...) {
    store(std::nullopt, std::nullopt);
    throw;
  }
  if (eKindOfType != eKind::ePrivateSection) {
    store(nPid, std::nullopt);
    return;
  }
  int32_t nTableId = 0;
  // With PID 300 and an unreadable tableId, the new type and PID 300 are stored, the old table id
  // stays, and the caller still gets the exception.
  try {
    nTableId = parseInt32(payload.attribute("tableId").value());
  } catch (...) {
    store(nPid, std::nullopt);
    throw;
  }
  store(nPid, nTableId);
}

int32_t cMpegHeaderInfo::get_ElementaryStreamPid() const {
  std::scoped_lock lock(m_mutex);
  return m_nElementaryStreamPid;
}

int32_t cMpegHeaderInfo::get_TableId() const {
  std::scoped_lock lock(m_mutex);
  return m_nTableId;
}

std::optional<std::string> cMpegHeaderInfo::get_PrivateDataType() const {
  std::scoped_lock lock(m_mutex);
  return m_sPrivateDataType;
}

cMpegHeaderInfo::cSnapshot cMpegHeaderInfo::get_Snapshot() const {
  std::scoped_lock lock(m_mutex);
  // Relaxed order is enough here: the mutex already orders this read after the parse that wrote
  // the fields.
  return {m_nElementaryStreamPid, m_nTableId, m_eKind, m_nVersion.load(std::memory_order_relaxed)};
}

}  // namespace Brenlow::Streamer
