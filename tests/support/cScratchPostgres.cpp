/*
 * Runs a private PostgreSQL server for tests by spawning the installed command-line tools and
 * judging each by its exit status. The constructor checks that a server can run, prepares a
 * scratch folder, runs initdb and calls Start(), which lets pg_ctl launch the server. Every tool
 * goes through run(), which switches user when the test is root and sends the output to a file
 * that the error messages quote. One flag, set by startOnce() and cleared by Stop(), decides
 * whether starting, stopping and the destructor have work to do.
 */
#include "tests/support/cScratchPostgres.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace Brenlow::Streamer::Testing {

namespace {

constexpr const char* kServerUser = "postgres";
constexpr const char* kRunuser = "/usr/sbin/runuser";

// The newest installed server's bin folder (Debian keeps each major version apart).
std::optional<std::filesystem::path> serverBinDir() {
  // With ec, a missing folder gives an empty loop instead of an exception, so the result is
  // nullopt and Missing() can explain it.
  std::error_code ec;
  std::vector<std::filesystem::path> aDirs;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::filesystem::path bin = entry.path() / "bin";
    if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl") &&
        std::filesystem::exists(bin / "postgres") && std::filesystem::exists(bin / "psql"))
      aDirs.push_back(bin);
  }
  if (aDirs.empty()) return std::nullopt;
  // Versions compare as numbers: as text "9" would sort after "15" and the older server would win.
  std::sort(aDirs.begin(), aDirs.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
  });
  return aDirs.back();
}

bool isRoot() { return ::geteuid() == 0; }

// A port nobody listens on now; the server takes it a moment later.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t nLength = sizeof address;
  // The port is still 0 from the zeroed address, so bind lets the kernel pick one and getsockname
  // reads it back.
  const bool bOk = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                   ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0;
  ::close(fd);
  if (!bOk) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

// A file that cannot be opened gives an empty string, so building an error message from a log
// never fails itself.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

cScratchPostgres::tMissing cScratchPostgres::Missing() {
  if (!serverBinDir())
    return "PostgreSQL server binaries (initdb, pg_ctl, postgres, psql under /usr/lib/postgresql/*/bin) are missing:"
           " install the Debian package postgresql (scripts/setup does)";
  if (isRoot()) {
    if (::getpwnam(kServerUser) == nullptr) return "running as root and there is no user postgres to run the server";
    if (!std::filesystem::exists(kRunuser)) return "running as root and runuser is missing";
  }
  return std::nullopt;
}

cScratchPostgres::cScratchPostgres() {
  // The dereference of serverBinDir() and the use of pUser below rest on this check.
  if (const tMissing missing = Missing()) throw std::runtime_error(*missing);
  m_binDir = *serverBinDir();
  m_dataDir = m_dir.Path() / "data";
  m_socketDir = m_dir.Path() / "socket";
  m_logFile = m_dir.Path() / "server.log";
  std::filesystem::create_directory(m_socketDir);
  // As root, the tools run as another user, who must be able to create the data folder and the
  // server log here. The chown therefore comes before initdb.
  if (isRoot()) {
    const passwd* pUser = ::getpwnam(kServerUser);
    for (const auto& path : {m_dir.Path(), m_socketDir})
      if (::chown(path.c_str(), pUser->pw_uid, pUser->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to user postgres");
  }
  const std::filesystem::path initLog = m_dir.Path() / "initdb.log";
  if (run({(m_binDir / "initdb").string(), "-D", m_dataDir.string(), "-U", "postgres", "-A", "trust", "-E", "UTF8",
           "--locale=C", "--no-sync"},
          initLog) != 0)
    throw std::runtime_error("initdb failed: " + readFile(initLog));
  Start();
}

// The body runs before the members are destroyed, so the server is stopped while its folder still
// exists. An immediate stop is enough because the data is thrown away.
cScratchPostgres::~cScratchPostgres() {
  if (!m_bRunning) return;
  const std::filesystem::path stopLog = m_dir.Path() / "stop.log";
  if (run({(m_binDir / "pg_ctl").string(), "-D", m_dataDir.string(), "-m", "immediate", "-w", "-t", "60", "stop"},
          stopLog) == 0)
    return;
  // pg_ctl could not stop it: end the postmaster by the pid it wrote, so no server outlives the test.
  std::ifstream pidFile(m_dataDir / "postmaster.pid");
  // Stays 0 when the file is missing. The test for a positive pid matters because kill() takes 0
  // or a negative number as a process group, and 0 would hit the test's own.
  pid_t pid = 0;
  if (pidFile >> pid && pid > 0) ::kill(pid, SIGKILL);
}

void cScratchPostgres::Start() {
  if (m_bRunning) return;
  // A port found free may be taken before the server binds it: try a few.
  for (int nAttempt = 0; nAttempt < 3 && !m_bRunning; ++nAttempt) {
    // The first attempt of a restart keeps the old port, so earlier URLs stay valid; only a retry
    // picks a new one.
    if (m_nPort == 0 || nAttempt > 0) m_nPort = freeLoopbackPort();
    startOnce();
  }
  if (!m_bRunning) throw std::runtime_error("the PostgreSQL server did not start: " + logTail());
}

void cScratchPostgres::startOnce() {
  const std::string sOptions = "-p " + std::to_string(m_nPort) + " -k " + m_socketDir.string() +
                               " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off";
  const std::filesystem::path startLog = m_dir.Path() / "start.log";
  // With -w, pg_ctl returns 0 only once the server is ready, so the flag also means that clients
  // can connect.
  m_bRunning = run({(m_binDir / "pg_ctl").string(), "-D", m_dataDir.string(), "-l", m_logFile.string(), "-o", sOptions,
                    "-w", "-t", "60", "start"},
                   startLog) == 0;
}

void cScratchPostgres::Stop() {
  if (!m_bRunning) return;
  const std::filesystem::path stopLog = m_dir.Path() / "stop.log";
  if (run({(m_binDir / "pg_ctl").string(), "-D", m_dataDir.string(), "-m", "fast", "-w", "-t", "60", "stop"},
          stopLog) != 0)
    throw std::runtime_error("pg_ctl stop failed: " + readFile(stopLog));
  // Reached only after a successful stop; if pg_ctl fails, the flag stays set and the destructor
  // tries again.
  m_bRunning = false;
}

std::string cScratchPostgres::Url(std::string_view sDatabase) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(m_nPort) + "/" + std::string(sDatabase);
}

void cScratchPostgres::CreateDatabase(std::string_view sName) {
  // The quotes keep upper case, which PostgreSQL would otherwise fold, so the name matches the one
  // given to Url(). The statement goes alone because CREATE DATABASE cannot run inside a
  // transaction block.
  Psql("postgres", "CREATE DATABASE \"" + std::string(sName) + "\"");
}

std::string cScratchPostgres::Psql(std::string_view sDatabase, std::string_view sSql) {
  const std::filesystem::path output = m_dir.Path() / "psql.out";
  // -X ignores any psqlrc and -A -t leave bare rows: SELECT 1 gives "1" and a newline. Since run()
  // joins both output streams, notices land in the result too.
  const int nStatus = run({(m_binDir / "psql").string(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                           "127.0.0.1", "-p", std::to_string(m_nPort), "-U", "postgres", "-d", std::string(sDatabase),
                           "-c", std::string(sSql)},
                          output);
  std::string sOutput = readFile(output);
  if (nStatus != 0) throw std::runtime_error("psql failed: " + sOutput);
  return sOutput;
}

int cScratchPostgres::run(const std::vector<std::string>& aArguments, const std::filesystem::path& outputFile) {
  std::vector<std::string> aCommand;
  if (isRoot()) aCommand = {kRunuser, "-u", kServerUser, "--"};
  aCommand.insert(aCommand.end(), aArguments.begin(), aArguments.end());
  std::vector<char*> aArgv;
  // These pointers refer into aCommand, which must not change until the spawn is done.
  for (std::string& sArgument : aCommand) aArgv.push_back(sArgument.data());
  aArgv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: stdout must be open before stderr is made a copy
  // of it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // In a directory of the server's user: psql warns into its output when it cannot enter the
  // test's own, which a private build tree under a 0700 folder is.
  posix_spawn_file_actions_addchdir_np(&actions, m_dir.Path().c_str());
  // The server lives on after pg_ctl: it must hold none of the test's descriptors (ctest's pipes).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int nSpawned = ::posix_spawn(&pid, aArgv[0], &actions, nullptr, aArgv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (nSpawned != 0) throw std::runtime_error("cannot run " + aCommand[0]);
  int nStatus = 0;
  while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by a signal gives a non-zero status as in a shell: SIGKILL, 9, becomes 137.
  return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

std::string cScratchPostgres::logTail() const {
  const std::string sLog = readFile(m_logFile);
  return sLog.size() > 2000 ? sLog.substr(sLog.size() - 2000) : sLog;
}

}  // namespace Brenlow::Streamer::Testing
