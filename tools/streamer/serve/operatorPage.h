#pragma once

#include <string_view>

namespace Brenlow::Streamer::Tool::Serve {

// The page served at GET /.
std::string_view operatorPageHtml();

}  // namespace Brenlow::Streamer::Tool::Serve
