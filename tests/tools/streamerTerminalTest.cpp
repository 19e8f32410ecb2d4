// `streamer play` on a terminal: the status line and what the operator types share the bottom
// line without running into each other.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/tools/toolTestSupport.h"

namespace Brenlow::Streamer::Tool::Testing {
namespace {

using namespace std::chrono_literals;

// The program on the slave side of a pseudo-terminal; killed and reaped at the end.
class cOnTerminal {
public:
  explicit cOnTerminal(std::vector<std::string> asArgs) {
    asArgs.insert(asArgs.begin(), STREAMER_PROGRAM);
    std::vector<char*> apArgv;
    for (std::string& sArg : asArgs) apArgv.push_back(sArg.data());
    apArgv.push_back(nullptr);
    m_pid = ::forkpty(&m_nMaster, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
      ::execv(apArgv[0], apArgv.data());
      ::_exit(127);
    }
  }
  ~cOnTerminal() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_nMaster >= 0) ::close(m_nMaster);
  }
  bool Started() const { return m_pid > 0 && m_nMaster >= 0; }
  void Type(const std::string& sText) { [[maybe_unused]] const ssize_t n = ::write(m_nMaster, sText.data(), sText.size()); }
  // Reads what the terminal shows until sWanted has appeared after nFrom, or 30 s have passed.
  bool ReadUntil(const std::string& sWanted, size_t nFrom = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (m_sShown.find(sWanted, nFrom) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{m_nMaster, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char aBuffer[4096];
      const ssize_t n = ::read(m_nMaster, aBuffer, sizeof aBuffer);
      if (n <= 0) return false;
      m_sShown.append(aBuffer, static_cast<size_t>(n));
    }
    return true;
  }
  int Wait() {
    int nStatus = 0;
    ReadUntil("\x01never");  // drains until the program closes the terminal
    ::waitpid(m_pid, &nStatus, 0);
    m_pid = -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  }
  const std::string& Shown() const { return m_sShown; }

private:
  int m_nMaster = -1;
  pid_t m_pid = -1;
  std::string m_sShown;
};

// The pieces the terminal shows between line ends and erasures of the bottom line.
std::vector<std::string> pieces(const std::string& sShown) {
  std::vector<std::string> asPieces(1);
  for (size_t n = 0; n < sShown.size(); ++n) {
    if (sShown.compare(n, 4, "\r\033[K") == 0) {
      asPieces.emplace_back();
      n += 3;
    } else if (sShown[n] == '\n' || sShown[n] == '\r') {
      asPieces.emplace_back();
    } else {
      asPieces.back() += sShown[n];
    }
  }
  return asPieces;
}

TEST(streamerTerminalTest, TypedTextAndTheStatusLineNeverShareALine) {
  const cTempDir scratch;
  ASSERT_EQ(runStreamer({"make", "--backend", "opentv", "--dir", (scratch / "p").string()}).nExit, 0);
  cOnTerminal play({"play", "--dir", (scratch / "p").string(), "--playtime", "1", "--backend", "opentv", "--out",
                    (scratch / "out").string()});
  ASSERT_TRUE(play.Started());
  ASSERT_TRUE(play.ReadUntil("modules sent")) << play.Shown();
  const size_t nTyped = play.Shown().size();
  play.Type("sta");
  ASSERT_TRUE(play.ReadUntil("> sta", nTyped)) << play.Shown();
  play.Type("\x7f\x7ftatus\r");  // two characters rubbed out
  ASSERT_TRUE(play.ReadUntil("> status", nTyped)) << play.Shown();
  ASSERT_TRUE(play.ReadUntil("] modules sent", play.Shown().find("> status", nTyped))) << play.Shown();
  play.Type("stop\r");
  EXPECT_EQ(play.Wait(), 0) << play.Shown();
  // A status line is the status alone: with the terminal's own echo "sta" would follow it.
  const auto isStatusAlone = [](const std::string& sPiece) {
    const size_t nTime = sPiece.rfind("stream time ");
    return sPiece.starts_with("[") && nTime != std::string::npos &&
           sPiece.find_first_not_of("0123456789:.", nTime + 12) == std::string::npos;
  };
  for (const std::string& sPiece : pieces(play.Shown()))
    if (sPiece.find("modules sent") != std::string::npos) {
      EXPECT_TRUE(isStatusAlone(sPiece)) << sPiece;
    }
}

}  // namespace
}  // namespace Brenlow::Streamer::Tool::Testing
