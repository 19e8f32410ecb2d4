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

# The code a target needs besides its own file.
function(streamer_fuzz_link target name)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzzSupport.cpp
                 ${STREAMER_FUZZ_SOURCES_${name}})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE Streamer streamer_warnings)
endfunction()
