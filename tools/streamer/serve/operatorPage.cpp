#include "tools/streamer/serve/operatorPage.h"

namespace Brenlow::Streamer::Tool::Serve {

// Stands in until the operator page is built: it points at the API.
std::string_view operatorPageHtml() {
  return "<!doctype html><title>streamer serve</title><p>streamer serve: see <a href=\"/api/channels\">/api/channels</a>"
         " and <a href=\"/metrics\">/metrics</a>.</p>\n";
}

}  // namespace Brenlow::Streamer::Tool::Serve
