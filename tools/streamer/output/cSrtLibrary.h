#pragma once

namespace Brenlow::Streamer::Tool {

// libsrt started for as long as one of these lives: srt_startup with the first, srt_cleanup
// with the last, however many outputs, benchmarks or tests come and go.
class cSrtLibrary {
public:
  cSrtLibrary();
  ~cSrtLibrary();
  cSrtLibrary(const cSrtLibrary&) = delete;
  cSrtLibrary& operator=(const cSrtLibrary&) = delete;
};

}  // namespace Brenlow::Streamer::Tool
