/*
 * Parses a POST body into one JSON object at construction, then hands out its fields by type and
 * throws cRequestError 400 at the first thing that does not fit. The optional getters return
 * nullopt for an absent field; the Required ones call them and turn that nullopt into a refusal,
 * so type and range are judged in one place.
 */
#include "tools/streamer/serve/cApiRequest.h"

#include "tools/streamer/serve/cRequestError.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

std::string quoted(const char* sField) { return std::string("field \"") + sField + "\""; }

}  // namespace

// The set must hold every name the operation later asks for, or a client that sends such a field
// is refused here.
cApiRequest::cApiRequest(std::string_view sBody, std::set<std::string> asKnownFields) {
  if (sBody.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    m_body = nlohmann::json::object();
    return;
  }
  // The false turns parse exceptions off: broken text comes back as a discarded value, which has
  // to be tested before anything reads it.
  m_body = nlohmann::json::parse(sBody, nullptr, false);
  if (m_body.is_discarded()) throw cRequestError(400, "the body is no valid JSON");
  if (!m_body.is_object()) throw cRequestError(400, "the body must be a JSON object");
  for (const auto& [sKey, value] : m_body.items())
    if (!asKnownFields.contains(sKey)) throw cRequestError(400, "unknown " + quoted(sKey.c_str()));
}

std::optional<std::string> cApiRequest::String(const char* sField) const {
  const auto p = m_body.find(sField);
  if (p == m_body.end()) return std::nullopt;
  // A field given as null counts as present, so it is refused as the wrong type and not taken as
  // absent.
  if (!p->is_string()) throw cRequestError(400, quoted(sField) + " must be a string");
  return p->get<std::string>();
}

std::optional<bool> cApiRequest::Bool(const char* sField) const {
  const auto p = m_body.find(sField);
  if (p == m_body.end()) return std::nullopt;
  if (!p->is_boolean()) throw cRequestError(400, quoted(sField) + " must be true or false");
  return p->get<bool>();
}

std::optional<int64_t> cApiRequest::Integer(const char* sField, int64_t nMin, int64_t nMax, const char* sWhat) const {
  const auto p = m_body.find(sField);
  if (p == m_body.end()) return std::nullopt;
  const std::string sRefusal =
      quoted(sField) + " must be " + sWhat + " from " + std::to_string(nMin) + " to " + std::to_string(nMax);
  if (!p->is_number_integer()) throw cRequestError(400, sRefusal);
  int64_t nValue = 0;
  // The parser keeps non-negative integers as unsigned, so the upper bound is tested before the
  // cast: 18446744073709551615 would otherwise turn into -1.
  if (p->is_number_unsigned()) {
    const uint64_t nUnsigned = p->get<uint64_t>();
    if (nUnsigned > static_cast<uint64_t>(nMax)) throw cRequestError(400, sRefusal);
    nValue = static_cast<int64_t>(nUnsigned);
  } else {
    nValue = p->get<int64_t>();
  }
  if (nValue < nMin || nValue > nMax) throw cRequestError(400, sRefusal);
  return nValue;
}

std::string cApiRequest::RequiredString(const char* sField) const {
  std::optional<std::string> sValue = String(sField);
  if (!sValue) throw cRequestError(400, quoted(sField) + " is missing");
  return *sValue;
}

int64_t cApiRequest::RequiredInteger(const char* sField, int64_t nMin, int64_t nMax, const char* sWhat) const {
  const std::optional<int64_t> nValue = Integer(sField, nMin, nMax, sWhat);
  if (!nValue) throw cRequestError(400, quoted(sField) + " is missing");
  return *nValue;
}

}  // namespace Brenlow::Streamer::Tool::Serve
