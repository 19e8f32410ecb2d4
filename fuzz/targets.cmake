# The fuzz targets: fuzz/<name>.cpp defines LLVMFuzzerTestOneInput; its seeds are in
# fuzz/corpus/<name>/, its kept findings in fuzz/regressions/<name>/, its dictionary, if any,
# in fuzz/dict/<name>.dict.
set(STREAMER_FUZZ_TARGETS cueConfig mpegHeaderInfo triggerAndModule triggerIO sendModule mergeModules)

# The host program's inspector is fuzzed once it exists.
set(STREAMER_FUZZ_INSPECTOR_SOURCE ${CMAKE_SOURCE_DIR}/tools/streamer/common/productionInspector.cpp)
if(EXISTS ${STREAMER_FUZZ_INSPECTOR_SOURCE})
  list(APPEND STREAMER_FUZZ_TARGETS inspectProduction)
  set(STREAMER_FUZZ_SOURCES_inspectProduction ${STREAMER_FUZZ_INSPECTOR_SOURCE})
endif()

# The programme's cues are fuzzed once they exist: their parser, demultiplexer, clock and
# interpreter, without the inputs (sockets) and the threads.
set(_cues ${CMAKE_SOURCE_DIR}/tools/streamer/cues)
if(EXISTS ${_cues}/cSpliceInfoParser.cpp)
  list(APPEND STREAMER_FUZZ_TARGETS scte35Section)
  set(STREAMER_FUZZ_SOURCES_scte35Section
      ${_cues}/cBitReader.cpp ${_cues}/cSectionAssembler.cpp ${_cues}/cPsiSection.cpp ${_cues}/cPat.cpp
      ${_cues}/cPmt.cpp ${_cues}/cTsDemux.cpp ${_cues}/cSpliceInfo.cpp ${_cues}/cSegmentationDescriptor.cpp
      ${_cues}/cSpliceInfoParser.cpp ${_cues}/cProgrammeClock.cpp ${_cues}/cCueBreak.cpp ${_cues}/cCueCounters.cpp
      ${_cues}/cCueInterpreter.cpp ${CMAKE_SOURCE_DIR}/tools/streamer/output/cPsiTables.cpp
      ${CMAKE_SOURCE_DIR}/tools/streamer/output/cSectionWriter.cpp)
endif()

# The code a target needs besides its own file.
function(streamer_fuzz_link target name)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzzSupport.cpp
                 ${STREAMER_FUZZ_SOURCES_${name}})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE Streamer streamer_warnings)
endfunction()
