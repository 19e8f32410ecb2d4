// The trigger codec on an arbitrary array: read, then write and read back, also through the view.
// Input: the trigger type (32 bits), the production UID (64 bits), then the array.

#include <algorithm>
#include <vector>

#include "Streamer/platform/errors.h"
#include "Streamer/triggers/cTriggerIO.h"
#include "Streamer/triggers/cTriggerView.h"
#include "fuzz/fuzzSupport.h"

using namespace Brenlow::Streamer;
using namespace Brenlow::Streamer::Fuzzing;

namespace {

uint32_t littleEndian32(const std::vector<uint8_t>& a, size_t nAt) {
  return static_cast<uint32_t>(a[nAt]) | static_cast<uint32_t>(a[nAt + 1]) << 8 |
         static_cast<uint32_t>(a[nAt + 2]) << 16 | static_cast<uint32_t>(a[nAt + 3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  quietDebugAssertions();
  cFuzzInput input(pData, nSize);
  const auto eType = static_cast<eTriggerType>(input.I32());
  const int64_t nUid = input.I64();
  const auto aRest = input.Rest();
  std::vector<uint8_t> aTrigger(aRest.begin(), aRest.end());
  const std::vector<uint8_t> aOriginal = aTrigger;

  cTriggerIO codec(aTrigger);
  try {
    codec.readTrigger();
    fuzzCheck(aTrigger.size() >= 12, "a record under 12 bytes was read");
    fuzzCheck(codec.get_TriggerCmd() == static_cast<int8_t>(aTrigger[3]), "the command is not byte 3, signed");
    fuzzCheck(codec.get_ProductionId() == static_cast<int32_t>(littleEndian32(aTrigger, 8)),
              "the production id is not bytes 8 to 11");
  } catch (const cArgumentError&) {
    fuzzCheck(aTrigger.size() < 12, "a record of 12 bytes or more was refused");
  }
  fuzzCheck(aTrigger == aOriginal, "reading changed the record");

  try {
    codec.writeTrigger(eType, nUid);
    fuzzCheck(aTrigger.size() >= 16, "a record under 16 bytes was written");
  } catch (const cArgumentError&) {
    fuzzCheck(aTrigger.size() < 16, "a record of 16 bytes or more was refused");
    fuzzCheck(aTrigger == aOriginal, "a refused write changed the array");
  }
  fuzzCheck(codec.get_TriggerCmd() == eType, "the command written is not the type");
  fuzzCheck(codec.get_ProductionId() == static_cast<int32_t>(nUid), "the production id written is not the UID's low word");
  if (aTrigger.size() < 16) return 0;

  const auto nUidBits = static_cast<uint64_t>(nUid);
  fuzzCheck(aTrigger[0] == 0xA7 && aTrigger[1] == 0xB4 && aTrigger[2] == 0x10, "marker or length not written");
  fuzzCheck(aTrigger[3] == static_cast<uint8_t>(eType), "command byte is not the type's low 8 bits");
  fuzzCheck(littleEndian32(aTrigger, 4) == static_cast<uint32_t>(nUidBits >> 32), "UID high word not at 4");
  fuzzCheck(littleEndian32(aTrigger, 8) == static_cast<uint32_t>(nUidBits), "UID low word not at 8");
  fuzzCheck(littleEndian32(aTrigger, 12) == 0, "bytes 12 to 15 are not zero");
  fuzzCheck(std::equal(aTrigger.begin() + 16, aTrigger.end(), aOriginal.begin() + 16), "bytes from 16 on changed");

  const cTriggerView view{std::span<const uint8_t>(aTrigger)};
  fuzzCheck(view.HasMarker() && view.get_Length() == 0x10 && view.get_Command() == static_cast<uint8_t>(eType) &&
                view.get_Uid() == nUidBits && view.get_Reserved() == 0,
            "the trigger view reads a written record otherwise");

  cTriggerIO reader(aTrigger);
  reader.readTrigger();
  fuzzCheck(reader.get_TriggerCmd() == static_cast<int8_t>(eType), "a written command reads back otherwise");
  fuzzCheck(reader.get_ProductionId() == static_cast<int32_t>(nUid), "a written UID reads back otherwise");

  cTriggerIO versions;
  const auto aVersion = versions.generateTrigFileVersion(static_cast<int32_t>(nUid));
  fuzzCheck(aVersion.size() == 4 && littleEndian32(aVersion, 0) == static_cast<uint32_t>(nUid),
            "the version record is not the number, least significant byte first");
  return 0;
}
