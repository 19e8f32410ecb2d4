// A header description of arbitrary text, parsed over a good one and then used to send a
// module of two packets through the MPEG-2 back end.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Streamer/backends/cMpegHeaderInfo.h"
#include "Streamer/backends/cStreamerMpeg.h"
#include "Streamer/platform/errors.h"
#include "fuzz/fuzzSupport.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;

namespace {

constexpr const char* kGoodDescription =
    "<Streams><ProgramStream><PATEntry><PMT><PrivateSection PID=\"4097\" tableId=\"131\"/>"
    "</PMT></PATEntry></ProgramStream></Streams>";

// The MPEG-2 back end with its send operation reachable, pacing off.
class cFuzzMpeg : public cStreamerMpeg {
public:
  cFuzzMpeg() : cStreamerMpeg(188, 0) {}
  using cStreamerMpeg::platformSendModule;
};

// The parsed values that decide what is sent, copied out so that the state before and after a
// parse can be compared with ==.
struct tFields {
  int32_t nPid;
  int32_t nTableId;
  std::optional<std::string> sType;
  bool operator==(const tFields&) const = default;
};

tFields fieldsOf(const cMpegHeaderInfo& info) {
  return {info.get_ElementaryStreamPid(), info.get_TableId(), info.get_PrivateDataType()};
}

// Sends one module under the given description and accepts two outcomes: an unknown type is
// refused before any packet leaves, or both packets leave with changes confined to their header
// bytes.
void sendThrough(const std::shared_ptr<cMpegHeaderInfo>& pInfo) {
  cFuzzMpeg streamer;
  std::vector<std::vector<uint8_t>> aSent;
  streamer.m_delegateSendPacketToOutput = [&](std::span<const uint8_t> aPacket) {
    // The span is only a view, so each packet is copied to outlive the callback.
    aSent.emplace_back(aPacket.begin(), aPacket.end());
  };
  streamer.set_MpegHeaderInfo(pInfo);
  std::vector<uint8_t> aModule(2 * 188);
  // Since 29 is odd, the pattern repeats only after 256 bytes. Packet 0 starts with 3 and packet 1
  // with 79 (188 * 29 + 3 modulo 256), so swapped or shifted packets show up.
  for (size_t i = 0; i < aModule.size(); ++i) aModule[i] = static_cast<uint8_t>(i * 29 + 3);
  std::vector<uint8_t> aPacketBuffer(188);

  const tFields fields = fieldsOf(*pInfo);
  // An absent type and an empty one are treated alike: both must leave the packets unchanged.
  const std::string sType = fields.sType.value_or("");
  const bool bKnown = sType.empty() || sType == "PreparedStreamExceptPid" || sType == "ElementaryStream" ||
                      sType == "PrivateSection";
  try {
    streamer.platformSendModule(aModule, aPacketBuffer);
  } catch (const std::runtime_error& error) {
    fuzzCheck(!bKnown, "a known payload kind was refused at send time");
    fuzzCheck(std::string(error.what()) == "Unknown private data type :" + sType,
              "the refusal of an unknown payload kind names it");
    fuzzCheck(aSent.empty(), "a packet left before an unknown payload kind was refused");
    return;
  }
  fuzzCheck(bKnown, "an unknown payload kind was sent");
  fuzzCheck(aSent.size() == 2, "a module of two packets left as two packets");
  for (size_t k = 0; k < aSent.size(); ++k) {
    const auto& aPacket = aSent[k];
    const auto aOriginal = std::span(aModule).subspan(k * 188, 188);
    if (sType.empty()) {
      fuzzCheck(std::equal(aPacket.begin(), aPacket.end(), aOriginal.begin()), "a packet changed without a type");
      continue;
    }
    fuzzCheck(fields.nPid >= 0 && fields.nPid <= 0x1FFF, "a stored PID is outside 13 bits");
    // The PID's upper five bits sit in byte 1 and its lower eight in byte 2: 4097 is 0x1001,
    // giving 0x10 and 0x01. The mask skips the three flag bits above them.
    fuzzCheck((aPacket[1] & 0x1F) == (fields.nPid >> 8) && aPacket[2] == (fields.nPid & 0xFF),
              "the PID on the wire is not the description's");
    // The streamer is new for each call, so the low four bits of byte 3 must be 1 in the first
    // packet and 2 in the second.
    fuzzCheck((aPacket[3] & 0x0F) == static_cast<uint8_t>(k + 1), "the continuity counter does not run 1, 2");
    // A private section may also have bytes 4 to 7 rewritten, among them the table id at byte 5;
    // the other types may touch only the four-byte packet header.
    const size_t nUntouchedFrom = sType == "PrivateSection" ? 8 : 4;
    fuzzCheck(std::equal(aPacket.begin() + static_cast<std::ptrdiff_t>(nUntouchedFrom), aPacket.end(),
                         aOriginal.begin() + static_cast<std::ptrdiff_t>(nUntouchedFrom)),
              "a header rewrite reached into the payload");
    // Only the low eight bits fit the wire, so a table id of 300 is expected as 44.
    if (sType == "PrivateSection")
      fuzzCheck(aPacket[5] == static_cast<uint8_t>(fields.nTableId), "the table id on the wire is not the description's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  const std::string sText(reinterpret_cast<const char*>(pData), nSize);
  auto pInfo = std::make_shared<cMpegHeaderInfo>();
  pInfo->set_MpegHeaderInfoString(kGoodDescription);
  // Taken after the good description is parsed, so a rejected text can be shown to have left these
  // values alone.
  const tFields before = fieldsOf(*pInfo);
  try {
    pInfo->set_MpegHeaderInfoString(sText);
  } catch (const cXmlError&) {
    fuzzCheck(fieldsOf(*pInfo) == before, "text that is not XML changed the description");
  } catch (const cArgumentError& error) {
    // A missing container element leaves everything; a PID out of range stores the new type.
    if (std::string_view(error.what()).starts_with("The MPEG header description has no "))
      fuzzCheck(fieldsOf(*pInfo) == before, "a document without its containers changed the description");
  } catch (const cFormatError&) {
  } catch (const cOverflowError&) {
  }
  const tFields after = fieldsOf(*pInfo);
  // With a changed type, the table id may differ from the good description's only if the new type
  // is PrivateSection.
  if (after.sType != before.sType)
    fuzzCheck(after.nTableId == before.nTableId || after.sType == "PrivateSection",
              "a type other than PrivateSection changed the table id");
  // Runs after a rejected text too, so a half-applied description, such as a new type beside the
  // old PID, must still send or be refused consistently.
  sendThrough(pInfo);
  return 0;
}
