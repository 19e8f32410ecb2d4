#include "tools/streamer/output/cRistSender.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "tools/streamer/common/hostPort.h"

namespace Brenlow::Streamer::Tool {

namespace {

constexpr auto kDrainBound = std::chrono::seconds(1);
constexpr size_t knMostLogLines = 32;  // distinct lines of librist told, so that none floods a log

int ignoreLog(void*, rist_log_level, const char*) { return 0; }

// NTP's 64-bit time: seconds since 1900 above, their fraction below.
uint64_t ntpTime(std::chrono::system_clock::time_point now) {
  constexpr uint64_t knSeconds1900To1970 = 2'208'988'800;
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const uint64_t nFraction = (static_cast<uint64_t>((sinceEpoch - seconds).count()) << 32) / 1'000'000'000;
  return (static_cast<uint64_t>(seconds.count()) + knSeconds1900To1970) << 32 | nFraction;
}

// librist's first logging settings become its global ones, which its socket helpers use with
// no context: a quiet set of the process's own, so that none points at a sender that is gone.
void setQuietGlobalLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    static rist_logging_settings* pGlobal = nullptr;
    rist_logging_set(&pGlobal, RIST_LOG_ERROR, ignoreLog, nullptr, nullptr, nullptr);
  });
}

std::runtime_error failure(const std::string& sDescription, const std::string& sWhy) {
  return std::runtime_error("cannot send to " + sDescription + ": " + sWhy);
}

}  // namespace

void cRistSender::cContextDeleter::operator()(rist_ctx* pContext) const { rist_destroy(pContext); }

void cRistSender::cLoggingDeleter::operator()(rist_logging_settings* pLogging) const { rist_logging_settings_free2(&pLogging); }

cRistSender::cRistSender(const cOutputTarget& target, std::string sDescription, tWarn warn)
    : m_sDescription(std::move(sDescription)), m_tally(m_sDescription, std::move(warn)) {
  setQuietGlobalLogging();
  rist_logging_settings* pLogging = nullptr;
  if (rist_logging_set(&pLogging, RIST_LOG_ERROR, onLog, this, nullptr, nullptr) != 0)
    throw failure(m_sDescription, "cannot set up librist's logging");
  m_pLogging.reset(pLogging);
  const rist_profile eProfile = target.eProfile == cOutputTarget::eRistProfile::eSimple ? RIST_PROFILE_SIMPLE : RIST_PROFILE_MAIN;
  rist_ctx* pContext = nullptr;
  if (rist_sender_create(&pContext, eProfile, 0, m_pLogging.get()) != 0) throw failure(m_sDescription, "librist refused the sender");
  m_pContext.reset(pContext);
  // librist reads its own address forms; the options it knows by other names are passed on.
  std::string sUrl = "rist://" + hostPortText({target.sHost, target.nPort});
  if (target.nBufferMs) sUrl += "?buffer=" + std::to_string(*target.nBufferMs);
  rist_peer_config* pConfig = nullptr;
  if (rist_parse_address2(sUrl.c_str(), &pConfig) != 0 || !pConfig) throw failure(m_sDescription, "librist cannot read the address");
  rist_peer* pPeer = nullptr;
  const int nPeer = rist_peer_create(m_pContext.get(), &pPeer, pConfig);
  rist_peer_config_free2(&pConfig);
  if (nPeer != 0) throw failure(m_sDescription, "librist cannot make a peer of the address");
  if (rist_stats_callback_set(m_pContext.get(), smk_nStatsIntervalMs, onStats, this) != 0 ||
      rist_connection_status_callback_set(m_pContext.get(), onConnection, this) != 0)
    throw failure(m_sDescription, "librist takes no statistics callback");
  if (rist_start(m_pContext.get()) != 0) throw failure(m_sDescription, "librist cannot start");
}

cRistSender::~cRistSender() { m_pContext.reset(); }

int cRistSender::onStats(void* pArg, const rist_stats* pStats) {
  auto& self = *static_cast<cRistSender*>(pArg);
  if (pStats->stats_type == RIST_STATS_SENDER_PEER) {
    const rist_stats_sender_peer& peer = pStats->stats.sender_peer;
    {
      std::scoped_lock lock(self.m_mutex);
      self.m_stats.dRttMs = peer.rtt;
      ++self.m_nReports;
      self.m_stats.nRetransmitted += peer.retransmitted;
      self.m_stats.dQuality = peer.quality;
    }
    self.m_statsCame.notify_all();
  }
  rist_stats_free(pStats);
  return 0;
}

void cRistSender::onConnection(void* pArg, rist_peer*, rist_connection_status eStatus) {
  auto& self = *static_cast<cRistSender*>(pArg);
  const bool bUp = eStatus == RIST_CONNECTION_ESTABLISHED || eStatus == RIST_CLIENT_CONNECTED;
  {
    std::scoped_lock lock(self.m_mutex);
    // The close itself silences the receiver; the counters keep what was before it.
    if (self.m_stats.bConnected == bUp || self.m_bClosing) return;
    self.m_stats.bConnected = bUp;
  }
  self.m_tally.Tell("streamer: " + self.m_sDescription + (bUp ? ": the receiver answers" : ": the receiver is silent"));
}

int cRistSender::onLog(void* pArg, rist_log_level eLevel, const char* sMessage) {
  auto& self = *static_cast<cRistSender*>(pArg);
  if (eLevel > RIST_LOG_ERROR || !sMessage) return 0;
  std::string sLine(sMessage);
  while (!sLine.empty() && (sLine.back() == '\n' || sLine.back() == ' ')) sLine.pop_back();
  if (self.m_nLogLinesTold.load() < knMostLogLines &&
      self.m_tally.TellOnce("librist: " + sLine, "streamer: " + self.m_sDescription + ": librist: " + sLine))
    ++self.m_nLogLinesTold;
  return 0;
}

void cRistSender::Append(std::span<const uint8_t> aPackets, tUtcTime) { m_queue.Add(0, aPackets); }

void cRistSender::Flush() {
  uint64_t nSent = 0, nBytes = 0;
  // The receiver hands each packet on at its sender's time plus its buffer; without a time it waits for ever.
  const uint64_t nNtpNow = ntpTime(std::chrono::system_clock::now());
  for (size_t n = 0; n < m_queue.Count(); ++n) {
    const std::span<const uint8_t> aDatagram = m_queue[n];
    rist_data_block block{};
    block.payload = aDatagram.data();
    block.payload_len = aDatagram.size();
    block.ts_ntp = nNtpNow;
    if (rist_sender_data_write(m_pContext.get(), &block) < 0) {
      m_tally.Count("librist took no more data");
      continue;
    }
    ++nSent;
    nBytes += aDatagram.size();
  }
  m_queue.Clear();
  if (!nSent) return;
  std::scoped_lock lock(m_mutex);
  m_nDatagrams += nSent;
  m_nBytes += nBytes;
}

void cRistSender::Close() {
  Flush();
  if (!m_pContext) return;
  {
    // librist's own thread sends what it was given as it comes; a report of its statistics after
    // the last write is a turn of that thread after it.
    std::unique_lock lock(m_mutex);
    m_bClosing = true;
    const uint64_t nReports = m_nReports;
    m_statsCame.wait_for(lock, kDrainBound, [&] { return !m_stats.bConnected || m_nReports > nReports + 1; });
  }
  m_pContext.reset();
}

cRistCounters cRistSender::Stats() const {
  std::scoped_lock lock(m_mutex);
  return m_stats;
}

void cRistSender::AddCounters(cOutputCounters& counters) const {
  {
    std::scoped_lock lock(m_mutex);
    counters.nDatagrams += m_nDatagrams;
    counters.nBytes += m_nBytes;
    counters.rist = m_stats;
  }
  m_tally.AddTo(counters.nSendErrors, counters.aSendErrorKinds);
}

}  // namespace Brenlow::Streamer::Tool
