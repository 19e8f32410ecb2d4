// A module of arbitrary bytes through one back end's send operation, pacing off, with every
// packet that reaches the output compared with the module.
// Input: back end (one byte), packet buffer size (16 bits), then per back end: MPEG-2 packet
// size above 188 (one byte), header description kind (one byte), PID (16 bits), table id (one
// byte); VBI static and dynamic sizes (16 bits each); then the module.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Streamer/backends/cMpegHeaderInfo.h"
#include "Streamer/backends/cStreamerMpeg.h"
#include "Streamer/backends/cStreamerOpen.h"
#include "Streamer/backends/cStreamerVbi.h"
#include "Streamer/platform/errors.h"
#include "fuzz/fuzzSupport.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;

namespace {

using tPackets = std::vector<std::vector<uint8_t>>;

template <typename tBackEnd>
class cExposed : public tBackEnd {
public:
  using tBackEnd::tBackEnd;
  using tBackEnd::platformSendModule;

  // The production whose sizes the VBI back end reads. The fuzzer runs on one thread and
  // starts no play, so nothing else touches the field.
  void setCurrentProduction(std::shared_ptr<cStreamer::cProductionInfo> pInfo) {
    this->m_pProductionInfo = std::move(pInfo);
  }

  tPackets m_aSent;
  void capture() {
    this->m_delegateSendPacketToOutput = [this](std::span<const uint8_t> aPacket) {
      m_aSent.emplace_back(aPacket.begin(), aPacket.end());
    };
  }
};

bool sameBytes(const std::vector<uint8_t>& aPacket, std::span<const uint8_t> aExpected, size_t nFrom = 0) {
  return aPacket.size() == aExpected.size() &&
         std::equal(aPacket.begin() + static_cast<std::ptrdiff_t>(nFrom), aPacket.end(),
                    aExpected.begin() + static_cast<std::ptrdiff_t>(nFrom));
}

const char* kindName(uint8_t nKind) {
  switch (nKind % 5) {
    case 1: return "PreparedStreamExceptPid";
    case 2: return "ElementaryStream";
    case 3: return "PrivateSection";
    case 4: return "Teletext";
    default: return nullptr;
  }
}

void fuzzMpeg(cFuzzInput& input, std::span<const uint8_t>& aModule, std::vector<uint8_t>& aBuffer) {
  const int32_t nPacketSize = 188 + input.U8();
  const uint8_t nKind = input.U8();
  const int32_t nPid = input.U16() & 0x1FFF;
  const int32_t nTableId = input.U8();
  aModule = input.Rest();

  cExposed<cStreamerMpeg> streamer(nPacketSize, 0);
  streamer.capture();
  const char* sKind = kindName(nKind);
  if (sKind) {
    auto pInfo = std::make_shared<cMpegHeaderInfo>();
    pInfo->set_MpegHeaderInfoString("<s><ProgramStream><PATEntry><PMT><" + std::string(sKind) + " PID=\"" +
                                    std::to_string(nPid) + "\" tableId=\"" + std::to_string(nTableId) +
                                    "\"/></PMT></PATEntry></ProgramStream></s>");
    streamer.set_MpegHeaderInfo(pInfo);
  }
  const size_t nPackets = aModule.size() / static_cast<size_t>(nPacketSize);
  try {
    streamer.platformSendModule(aModule, aBuffer);
  } catch (const cArgumentError&) {
    fuzzCheck(aBuffer.size() < static_cast<size_t>(nPacketSize), "a packet buffer large enough was refused");
    fuzzCheck(streamer.m_aSent.empty(), "packets left before a short buffer was refused");
    return;
  } catch (const std::runtime_error& error) {
    fuzzCheck(nKind % 5 == 4 && std::string(error.what()) == "Unknown private data type :Teletext",
              "a send failed for another reason than an unknown payload kind");
    fuzzCheck(streamer.m_aSent.empty(), "packets left before an unknown payload kind was refused");
    return;
  }
  fuzzCheck(aBuffer.size() >= static_cast<size_t>(nPacketSize), "a short packet buffer was used");
  fuzzCheck(nKind % 5 != 4 || nPackets == 0, "an unknown payload kind was sent");
  fuzzCheck(streamer.m_aSent.size() == nPackets, "not every whole packet of the module left, or more did");
  const size_t nHeader = !sKind ? 0 : nKind % 5 == 3 ? 8 : 4;
  for (size_t k = 0; k < nPackets; ++k) {
    const auto aExpected = aModule.subspan(k * static_cast<size_t>(nPacketSize), static_cast<size_t>(nPacketSize));
    const auto& aPacket = streamer.m_aSent[k];
    fuzzCheck(sameBytes(aPacket, aExpected, nHeader), "a packet's payload is not the module's");
    if (sKind) {
      fuzzCheck((aPacket[1] & 0x1F) == (nPid >> 8) && aPacket[2] == (nPid & 0xFF), "PID not written");
      fuzzCheck((aPacket[3] & 0x0F) == ((k + 1) & 0x0F), "continuity counter does not count from 1");
    }
  }
}

void fuzzOpen(std::span<const uint8_t> aModule, std::vector<uint8_t>& aBuffer) {
  cExposed<cStreamerOpen> streamer;
  streamer.capture();
  const std::vector<uint8_t> aBufferBefore = aBuffer;
  streamer.platformSendModule(aModule, aBuffer);
  fuzzCheck(streamer.m_aSent.size() == 1 && sameBytes(streamer.m_aSent[0], aModule),
            "an OpenTV module did not leave whole in one packet");
  fuzzCheck(aBuffer == aBufferBefore, "the OpenTV back end wrote into the packet buffer");
}

void fuzzVbi(cFuzzInput& input, std::span<const uint8_t>& aModule, std::vector<uint8_t>& aBuffer) {
  const int32_t nStatic = input.U16();
  const int32_t nDynamic = input.U16();
  aModule = input.Rest();

  cExposed<cStreamerVbi> streamer;
  streamer.capture();
  size_t nMaxDataLines = 0;
  if (nStatic != 0 || nDynamic != 0) {
    auto pInfo = std::make_shared<cStreamer::cProductionInfo>(1, "\\");
    pInfo->set_StaticPacketsPerTimeQuantum(nStatic / 33);
    pInfo->set_DynamicPacketsPerTimeQuantum(nDynamic / 33);
    nMaxDataLines = static_cast<size_t>(nStatic / 33 + nDynamic / 33);
    streamer.setCurrentProduction(pInfo);
  }
  streamer.platformSendModule(aModule, aBuffer);
  const size_t nDataLines = std::min(nMaxDataLines, aModule.size() / 33);
  fuzzCheck(streamer.m_aSent.size() == std::max<size_t>(nDataLines, 60), "not 60 lines, or not every data line");
  for (size_t k = 0; k < streamer.m_aSent.size(); ++k) {
    const std::span<const uint8_t> aExpected =
        k < nDataLines ? aModule.subspan(k * 33, 33) : std::span<const uint8_t>(cStreamerVbi::ms_aBlankVbiLine);
    fuzzCheck(sameBytes(streamer.m_aSent[k], aExpected), "a VBI line is not the module's or the blank line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  cFuzzInput input(pData, nSize);
  const uint8_t nBackEnd = input.U8() % 3;
  std::vector<uint8_t> aBuffer(input.U16() % 1024, 0x5A);
  std::span<const uint8_t> aModule;
  switch (nBackEnd) {
    case 0: fuzzMpeg(input, aModule, aBuffer); break;
    case 1: fuzzOpen(input.Rest(), aBuffer); break;
    default: fuzzVbi(input, aModule, aBuffer); break;
  }
  return 0;
}
