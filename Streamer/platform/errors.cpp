/*
 * Finds the name of an error's kind by trying dynamic casts in turn, the first match winning.
 * Derived kinds must come before their bases: cOverflowError is also a std::runtime_error and
 * would be reported as that if the order were reversed.
 */
#include "Streamer/platform/errors.h"

#include <new>

namespace Brenlow::Streamer {

const char* errorKindName(const std::exception& error) noexcept {
  // The system's own kinds first, then the standard bases they derive from.
  if (dynamic_cast<const cArgumentError*>(&error)) return "cArgumentError";
  if (dynamic_cast<const cInvalidOperationError*>(&error)) return "cInvalidOperationError";
  if (dynamic_cast<const cFileNotFoundError*>(&error)) return "cFileNotFoundError";
  if (dynamic_cast<const cFormatError*>(&error)) return "cFormatError";
  if (dynamic_cast<const cOverflowError*>(&error)) return "cOverflowError";
  if (dynamic_cast<const cXmlError*>(&error)) return "cXmlError";
  if (dynamic_cast<const cIOError*>(&error)) return "cIOError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "std::bad_alloc";
  if (dynamic_cast<const std::runtime_error*>(&error)) return "std::runtime_error";
  if (dynamic_cast<const std::logic_error*>(&error)) return "std::logic_error";
  // Reached by kinds outside both standard branches, such as std::bad_cast.
  return "std::exception";
}

}  // namespace Brenlow::Streamer
