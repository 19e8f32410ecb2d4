// A scratch PostgreSQL server for a test written in another language: prints the URL
// of a fresh database on one line (or the reason no server can be started, exit code 77), then
// takes one command a line on standard input, "stop" (a fast shutdown: every session ended) or
// "start" (again on the same port), answering each with one line once it is done; stops the
// server and removes its folder when standard input ends.
#include <iostream>
#include <string>

#include "tests/support/cScratchPostgres.h"

int main() {
  using Brenlow::Streamer::Testing::cScratchPostgres;
  if (const cScratchPostgres::tMissing missing = cScratchPostgres::Missing()) {
    std::cout << *missing << std::endl;
    return 77;
  }
  try {
    cScratchPostgres server;
    server.CreateDatabase("serve");
    std::cout << server.Url("serve") << std::endl;
    std::string sLine;
    while (std::getline(std::cin, sLine)) {
      if (sLine == "stop") {
        server.Stop();
        std::cout << "stopped" << std::endl;
      } else if (sLine == "start") {
        server.Start();
        std::cout << "started" << std::endl;
      } else {
        std::cout << "unknown command: " << sLine << std::endl;
      }
    }
  } catch (const std::exception& error) {
    std::cout << "cannot run PostgreSQL: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
