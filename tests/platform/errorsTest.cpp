/*
 * Checks that errorKindName turns a caught exception into the name of its kind, and that
 * cFileNotFoundError carries a file name beside its message.
 */
#include "Streamer/platform/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

namespace Brenlow::Streamer {
namespace {

TEST(errorsTest, KindNameOfEachError) {
  // Standard types without a name of their own report their base: std::overflow_error gives
  // "std::runtime_error" and is not mixed up with cOverflowError.
  const struct {
    std::function<void()> raise;
    const char* sKind;
  } aCases[] = {
      {[] { throw cArgumentError("a"); }, "cArgumentError"},
      {[] { throw cInvalidOperationError("a"); }, "cInvalidOperationError"},
      {[] { throw cFileNotFoundError("a", "f"); }, "cFileNotFoundError"},
      {[] { throw cFormatError("a"); }, "cFormatError"},
      {[] { throw cOverflowError("a"); }, "cOverflowError"},
      {[] { throw cXmlError("a"); }, "cXmlError"},
      {[] { throw cIOError("a"); }, "cIOError"},
      {[] { throw std::runtime_error("a"); }, "std::runtime_error"},
      {[] { throw std::overflow_error("a"); }, "std::runtime_error"},
      {[] { throw std::logic_error("a"); }, "std::logic_error"},
      {[] { throw std::invalid_argument("a"); }, "std::logic_error"},
      {[] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {[] { throw std::exception(); }, "std::exception"},
  };
  for (const auto& c : aCases) {
    try {
      c.raise();
      // Without this, a case that throws nothing would pass unchecked.
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& error) {
      // The reference is to the base class, so the name has to come from the object's dynamic
      // type.
      EXPECT_STREQ(errorKindName(error), c.sKind);
    }
  }
}

TEST(errorsTest, FileNotFoundCarriesTheName) {
  const cFileNotFoundError error("Couldn't find content data file!", "/srv/itv/77\\77.modules.mpeg");
  EXPECT_STREQ(error.what(), "Couldn't find content data file!");
  // The name is kept as given, mixed separators included; without one it is empty.
  EXPECT_EQ(error.get_FileName(), "/srv/itv/77\\77.modules.mpeg");
  EXPECT_EQ(cFileNotFoundError("only a message").get_FileName(), "");
}

}  // namespace
}  // namespace Brenlow::Streamer
