#pragma once

#include <stdexcept>

namespace Brenlow::Streamer::Tool {

// The command line asks for something that cannot be: the program ends with exit code 2 and the
// one line, as for an option CLI11 refuses.
class cUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace Brenlow::Streamer::Tool
