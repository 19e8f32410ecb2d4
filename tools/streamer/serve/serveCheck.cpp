/*
 * Tries out what a configuration asks of the machine and gathers the failures, going on after each
 * one so that a single run reports as many as it can. The helpers either file a problem themselves
 * or return its text, with nullopt for none, and checkServeConfig files that text under the key at
 * fault. checkOutput also returns a key for each usable output, which the channel loop compares to
 * find outputs used twice. The summary line is written only when the list of problems stays empty.
 */
#include "tools/streamer/serve/serveCheck.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "tools/streamer/asrun/IAsRunDatabase.h"
#include "tools/streamer/asrun/asRunProbe.h"
#include "tools/streamer/common/headerDescription.h"
#include "tools/streamer/output/cDatagramSender.h"
#include "tools/streamer/output/cOutputTarget.h"
#include "tools/streamer/serve/cBearerToken.h"

namespace Brenlow::Streamer::Tool::Serve {

namespace {

// Collects one line per problem, each starting with the configuration file's name, so every check
// reports in the same form.
class cProblems {
public:
  explicit cProblems(const cServeConfig& config) : m_sFile(config.file.string()) {}

  // A bad address in serve.conf reads "serve.conf: service.listen: ...".
  void Service(const char* sKey, const std::string& sWhy) {
    m_asLines.push_back(fmt::format("{}: service.{}: {}", m_sFile, sKey, sWhy));
  }
  // The same for a channel called news: "serve.conf: channel news: output: ...".
  void Channel(const cChannelConfig& channel, const char* sKey, const std::string& sWhy) {
    m_asLines.push_back(fmt::format("{}: channel {}: {}: {}", m_sFile, channel.sName, sKey, sWhy));
  }
  // Moves the lines out, so it belongs after the last check.
  std::vector<std::string> Take() { return std::move(m_asLines); }

private:
  const std::string m_sFile;
  std::vector<std::string> m_asLines;
};

// Must be called right after the failing call, since a later library call may change errno.
std::string errnoText() { return std::strerror(errno); }

// The address must be one of this machine's: bound on a port the system picks, so a service
// already listening on the configured port does not fail the check of its next config.
std::optional<std::string> listenProblem(const std::string& sHost) {
  addrinfo hints{};
  // Either address family will do; the socket below takes its family from the result.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* pRaw = nullptr;
  // Port "0" lets the system choose a free port at bind.
  if (const int nError = ::getaddrinfo(sHost.c_str(), "0", &hints, &pRaw); nError != 0)
    return fmt::format("{} does not resolve: {}", sHost, ::gai_strerror(nError));
  // Owns the list from here on, so every return below frees it.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> pAddresses(pRaw, &::freeaddrinfo);
  // Only the first address of the list is tried.
  const int nSocket = ::socket(pRaw->ai_family, pRaw->ai_socktype | SOCK_CLOEXEC, pRaw->ai_protocol);
  if (nSocket < 0) return fmt::format("cannot open a socket for {}: {}", sHost, errnoText());
  const int nBound = ::bind(nSocket, pRaw->ai_addr, pRaw->ai_addrlen);
  // The reason is saved before the socket is closed, because close may overwrite errno.
  const std::string sWhy = nBound != 0 ? errnoText() : "";
  ::close(nSocket);
  if (nBound != 0) return fmt::format("cannot listen on {}: {}", sHost, sWhy);
  return std::nullopt;
}

void checkFolderReadable(cProblems& problems, const char* sKey, const std::filesystem::path& folder) {
  // A folder needs both rights: read to list its names and execute to reach the files in it.
  if (::access(folder.c_str(), R_OK | X_OK) != 0)
    problems.Service(sKey, fmt::format("cannot read {}: {}", folder.string(), errnoText()));
}

// A file the play appends to: what opening it would meet, without making it.
std::optional<std::string> fileOutputProblem(const std::filesystem::path& file) {
  std::error_code error;
  // The overload with an error code makes a missing file an ordinary answer instead of an
  // exception; the one status then serves both questions below.
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (std::filesystem::exists(status)) {
    if (std::filesystem::is_directory(status)) return file.string() + " is a folder";
    if (::access(file.c_str(), W_OK) != 0) return fmt::format("cannot write {}: {}", file.string(), errnoText());
    return std::nullopt;
  }
  const std::filesystem::path folder = file.parent_path();
  if (!std::filesystem::is_directory(folder, error)) return "no such folder " + folder.string();
  // Creating a file takes write and execute rights on its folder; the file itself has none to ask
  // about yet.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return fmt::format("cannot create {} in {}: {}", file.filename().string(), folder.string(), errnoText());
  return std::nullopt;
}

// Where a channel's packets go, as a key that two channels sharing it have in common.
std::optional<std::string> checkOutput(cProblems& problems, const cChannelConfig& channel) {
  // Declared outside the try because the checks after it need the parsed target.
  cOutputTarget target;
  try {
    target = cOutputTarget::Parse(channel.sOutput);
  } catch (const std::exception& error) {
    problems.Channel(channel, "output", error.what());
    // Without a key the channel is left out of the comparison of outputs, so a broken output is
    // reported once, for its own fault.
    return std::nullopt;
  }
  if (!target.IsNetwork()) {
    if (const auto sProblem = fileOutputProblem(target.sPath)) {
      problems.Channel(channel, "output", *sProblem);
      return std::nullopt;
    }
    std::error_code error;
    // Resolves links and dots as far as the path exists, so two spellings of one file share a key:
    // /data/a/../out.ts and /data/out.ts both give "file /data/out.ts" when /data/a is a plain
    // folder. If that fails, the path as configured is the key.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target.sPath, error);
    return "file " + (error ? target.sPath : resolved.string());
  }
  // The sender a play would make, with every option it sets; it sends nothing.
  try {
    // Construction is the test: what it throws becomes the channel's problem. The sender lasts
    // only until the return, and the prefix keeps its key apart from those of files.
    const cDatagramSender sender(target, channel.sOutput, cRtpIdentity{}, [](const std::string&) {});
    return "destination " + sender.DestinationText();
  } catch (const std::exception& error) {
    problems.Channel(channel, "output", error.what());
    return std::nullopt;
  }
}

}  // namespace

cServeCheck checkServeConfig(const cServeConfig& config) {
  cProblems problems(config);
  if (const auto sProblem = listenProblem(config.sListenHost)) problems.Service("listen", *sProblem);
  checkFolderReadable(problems, "content_root", config.contentRoot);
  // The token file is optional. The token is built only to see whether that throws, and is then
  // dropped.
  if (config.tokenFile) {
    try {
      (void)cBearerToken(config.tokenFile);
    } catch (const std::exception& error) {
      problems.Service("token_file", error.what());
    }
  }
  // Starts as the configured text and is replaced by the probe's description. If the probe throws,
  // the old text stays but is not shown, since the problem filed below suppresses the summary.
  std::string sDatabase = config.sDatabase;
  try {
    const cAsRunProbe probe = probeAsRunDatabase(config.sDatabase);
    // A probe without a schema version is described as a database still to be made.
    sDatabase = probe.sDescription + (probe.nSchemaVersion ? fmt::format(" (schema version {})", *probe.nSchemaVersion)
                                                           : std::string(" (made at the first start)"));
  } catch (const std::exception& error) {
    problems.Service("database", error.what());
  }

  std::map<std::string, std::string> sharedOutputs;  // output key -> the first channel with it
  for (const cChannelConfig& channel : config.aChannels) {
    // The description is parsed for its errors alone; a channel without one skips this and still
    // has its output checked.
    if (channel.headerXml) {
      try {
        (void)readHeaderDescription(*channel.headerXml);
      } catch (const std::exception& error) {
        problems.Channel(channel, "header_xml", error.what());
      }
    }
    if (const auto sKey = checkOutput(problems, channel)) {
      // emplace leaves an existing key alone, so p names the first channel with this output. If A,
      // B and C share one, B and C each get a line naming A, and A gets none.
      const auto [p, bFirst] = sharedOutputs.emplace(*sKey, channel.sName);
      if (!bFirst) problems.Channel(channel, "output", fmt::format("{} is also the output of channel {}", *sKey, p->second));
    }
  }

  cServeCheck check;
  // Taken after the last check, so that the test for an empty list covers them all.
  check.asProblems = problems.Take();
  if (check.asProblems.empty())
    check.sSummary = fmt::format("ok {}: {} channel(s), listening on {}:{}, as-run record in {}", config.file.string(),
                                 config.aChannels.size(), config.sListenHost, config.nListenPort, sDatabase);
  return check;
}

}  // namespace Brenlow::Streamer::Tool::Serve
