#pragma once

namespace Brenlow::Streamer {

// Unwinds a send thread whose stop was requested, from wherever it sleeps or sends. It is not
// a std::exception, so a back end's error handling never swallows it.
struct cSendStopped {};

}  // namespace Brenlow::Streamer
