// Starts a scratch PostgreSQL server for a test written in another language: prints the URL of a
// fresh database on one line, or the reason no server can be started (exit code 77), and stops the
// server and removes its folder once standard input ends.
#include <cstdio>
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
    }
  } catch (const std::exception& error) {
    std::cout << "cannot start PostgreSQL: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
