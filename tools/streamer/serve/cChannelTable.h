#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Brenlow::Streamer::Tool::Serve {

class cChannel;

// The service's channels by name, as a reload changes them while requests read them: a request
// holds the channel it found for as long as it works on it, so a channel removed meanwhile goes
// only when the last one is done with it. Any thread.
class cChannelTable {
public:
  using tChannel = std::shared_ptr<cChannel>;

  tChannel Find(std::string_view sName) const;
  // In the order of their names.
  std::vector<tChannel> All() const;
  size_t Size() const;

  // False when a channel of that name is in the table already.
  bool Add(const std::string& sName, tChannel pChannel);
  // The channel taken out, or none.
  tChannel Remove(std::string_view sName);
  // The channel put in the place of the one of its name, which is handed back.
  tChannel Replace(const std::string& sName, tChannel pChannel);

private:
  mutable std::shared_mutex m_mutex;
  std::map<std::string, tChannel, std::less<>> m_channels;
};

}  // namespace Brenlow::Streamer::Tool::Serve
