# Every fuzz target's seed corpus and kept regressions, replayed as an ordinary test in each
# build (normal, ASan, TSan) through a plain main instead of libFuzzer.
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
foreach(name IN LISTS STREAMER_FUZZ_TARGETS)
  add_executable(fuzz_replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/replayMain.cpp)
  streamer_fuzz_link(fuzz_replay_${name} ${name})
  add_test(NAME fuzz_replay_${name}
           COMMAND fuzz_replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}
                   ${CMAKE_SOURCE_DIR}/fuzz/regressions/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 300)
endforeach()
