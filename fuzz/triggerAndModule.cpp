// A trigger view over an arbitrary module in an arbitrary geometry, read and rewritten, and
// compared with a plain reading of the trigger layout.
// Input: packet size (16 bits, signed), header size (16 bits, signed), the type to write (one
// byte: -1 to 7, or from 240 on a 32-bit value that follows), then the module.

#include <algorithm>
#include <optional>
#include <vector>

#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerAndModule.h"
#include "fuzz/fuzzSupport.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;

namespace {

// The marker position as the layout defines it: the first A7 B4 whose first byte lies in the
// payload of the first packet; none when the trigger's bytes up to nLast would leave the array.
std::optional<size_t> referenceMarker(const std::vector<uint8_t>& aModule, int32_t nPacketSize,
                                      int32_t nHeaderSize, size_t nLast) {
  if (nPacketSize <= 0 || nHeaderSize < 0) return std::nullopt;
  for (size_t p = static_cast<size_t>(nHeaderSize); p < static_cast<size_t>(nPacketSize) && p + 1 < aModule.size();
       ++p) {
    if (aModule[p] == 0xA7 && aModule[p + 1] == 0xB4) {
      if (p + nLast >= aModule.size()) return std::nullopt;
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  cFuzzInput input(pData, nSize);
  const int32_t nPacketSize = input.I16();
  const int32_t nHeaderSize = input.I16();
  const uint8_t nTypeChoice = input.U8();
  const int32_t nNewType = nTypeChoice >= 240 ? input.I32() : nTypeChoice % 9 - 1;
  const auto aRest = input.Rest();
  // Exactly as long as the module, so that any access past it is seen.
  std::vector<uint8_t> aModule(aRest.begin(), aRest.end());
  const std::vector<uint8_t> aOriginal = aModule;

  // Reading.
  {
    cTriggerAndModule view(aModule, nPacketSize, nHeaderSize);
    fuzzCheck(view.get_TriggerAndModule().data() == aModule.data(), "the view does not borrow the module");
    const eTriggerType eRead = view.get_TriggerType();
    eTriggerType eExpected = eTriggerType_TICK;
    if (const auto p = referenceMarker(aModule, nPacketSize, nHeaderSize, 3)) {
      const uint8_t c = aModule[*p + 3];
      if (c >= 1 && c <= 6) eExpected = static_cast<eTriggerType>(c);
    }
    fuzzCheck(eRead == eExpected, "the type read is not the command byte of the first marker");
    fuzzCheck(view.get_TriggerType() == eRead, "a second read gives another type");
    fuzzCheck(aModule == aOriginal, "reading changed the module");
  }

  // Writing.
  cTriggerAndModule view(aModule, nPacketSize, nHeaderSize);
  const auto p = referenceMarker(aModule, nPacketSize, nHeaderSize, 16);
  const bool bChecksumInside = nPacketSize > 0 && static_cast<size_t>(nPacketSize) - 1 < aModule.size();
  const bool bWrites = p && bChecksumInside;
  try {
    view.set_TriggerType(static_cast<eTriggerType>(nNewType));
  } catch (const cOverflowError&) {
    fuzzCheck(bWrites && (nNewType < 0 || nNewType > 255), "a type that fits a byte was refused");
    fuzzCheck(aModule == aOriginal, "a refused type changed the module");
    return 0;
  }
  if (!bWrites) {
    fuzzCheck(aModule == aOriginal, "a module without a trigger was changed");
    return 0;
  }
  fuzzCheck(nNewType >= 0 && nNewType <= 255, "a type outside a byte was written");
  const size_t nChecksumAt = static_cast<size_t>(nPacketSize) - 1;
  std::vector<uint8_t> aExpected = aOriginal;
  aExpected[*p + 3] = static_cast<uint8_t>(nNewType);
  uint8_t nChecksum = 0xFF;
  for (size_t i = 0; i < 16; ++i) nChecksum ^= aExpected[*p + i];
  aExpected[*p + 16] = 0;
  aExpected[nChecksumAt] = nChecksum;
  fuzzCheck(aModule == aExpected, "a rewrite changed other bytes than command, the byte after and checksum");
  fuzzCheck(view.get_TriggerType() == nNewType, "the view does not remember the type written");
  return 0;
}
