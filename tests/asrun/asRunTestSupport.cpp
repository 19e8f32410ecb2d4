#include "tests/asrun/asRunTestSupport.h"

#include "tests/support/waitUntil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "tools/streamer/asrun/asRunRow.h"

namespace Brenlow::Streamer::Testing {

std::string backendName(eAsRunBackend eBackend) { return eBackend == eAsRunBackend::SQLITE ? "SQLite" : "PostgreSQL"; }

cScratchAsRunDatabase::cScratchAsRunDatabase(eAsRunBackend eBackend) {
  if (eBackend == eAsRunBackend::SQLITE) {
    m_sName = (m_dir.Path() / "asrun.db").string();
    return;
  }
  m_pServer = std::make_unique<cScratchPostgres>();
  m_pServer->CreateDatabase("asrun_test");
  m_sName = m_pServer->Url("asrun_test");
}

std::string cScratchAsRunDatabase::Query(const std::string& sSql) {
  if (m_pServer) return m_pServer->Psql("asrun_test", sSql);
  const std::filesystem::path output = m_dir.Path() / "sqlite3.out";
  const std::filesystem::path script = m_dir.Path() / "sqlite3.sql";
  writeText(script, sSql + ";\n");
  const std::string sCommand = "sqlite3 -bail '" + m_sName + "' < '" + script.string() + "' > '" + output.string() +
                               "' 2>&1";
  const int nStatus = std::system(sCommand.c_str());
  std::string sOutput;
  if (FILE* pFile = std::fopen(output.c_str(), "rb")) {
    char buffer[4096];
    size_t nRead = 0;
    while ((nRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) sOutput.append(buffer, nRead);
    std::fclose(pFile);
  }
  if (nStatus != 0) throw std::runtime_error("sqlite3 failed: " + sOutput);
  return sOutput;
}

cAsRunRow dataRow(const std::string& sChannel, int32_t nPlaytime, int64_t nModule) {
  const tUtcTime dtBase = std::chrono::time_point_cast<tUtcTicks>(
      std::chrono::sys_days{std::chrono::year{2026} / std::chrono::December / 24});
  const tUtcTime dtDue = dtBase + std::chrono::seconds(2 * nModule);
  return cAsRunRow{sChannel,      nPlaytime, nModule, moduleKindName(eModuleKind_DATA),
                   triggerTypeName(eTriggerType_NONE), dtDue, dtDue + std::chrono::milliseconds(3), false, {}};
}

void cLogLines::Add(const std::string& sLine) {
  const std::lock_guard lock(m_mutex);
  m_lines.push_back(sLine);
}

std::vector<std::string> cLogLines::Lines() const {
  const std::lock_guard lock(m_mutex);
  return m_lines;
}

size_t cLogLines::Count(const std::string& sPart) const {
  const std::lock_guard lock(m_mutex);
  size_t n = 0;
  for (const std::string& sLine : m_lines) n += sLine.find(sPart) != std::string::npos ? 1 : 0;
  return n;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound) { return waitUntil(condition, bound); }

}  // namespace Brenlow::Streamer::Testing
