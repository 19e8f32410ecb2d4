#pragma once

#include <span>

namespace Brenlow::Streamer::Bench {

// A back end whose protected send operation the benchmarks may call directly. Same threads as
// the back end itself.
template <typename tBackEnd>
class cExposedBackEnd final : public tBackEnd {
public:
  using tBackEnd::tBackEnd;
  using tBackEnd::platformSendModule;
};

}  // namespace Brenlow::Streamer::Bench
