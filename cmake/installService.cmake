# Run by `cmake --install` and cpack, when the prefix is known: the systemd unit with the
# program's path, and the config, which a site edits and an install never overwrites.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_etc /etc)  # as GNUInstallDirs has it for /usr
else()
  set(_etc ${CMAKE_INSTALL_PREFIX}/etc)
endif()
if(IS_ABSOLUTE "${STREAMER_INSTALL_BINDIR}")
  set(STREAMER_BINDIR ${STREAMER_INSTALL_BINDIR})
else()
  set(STREAMER_BINDIR ${CMAKE_INSTALL_PREFIX}/${STREAMER_INSTALL_BINDIR})
endif()
set(STREAMER_CONFIG_FILE ${_etc}/streamer/serve.toml)
configure_file(${STREAMER_SOURCE_DIR}/contrib/streamer-serve.service.in
               ${STREAMER_BINARY_DIR}/installed/streamer-serve.service @ONLY)
file(INSTALL ${STREAMER_BINARY_DIR}/installed/streamer-serve.service
     DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
if(EXISTS "$ENV{DESTDIR}${STREAMER_CONFIG_FILE}")
  message(STATUS "Kept: $ENV{DESTDIR}${STREAMER_CONFIG_FILE}")
else()
  file(INSTALL ${STREAMER_SOURCE_DIR}/contrib/serve.toml DESTINATION ${_etc}/streamer)
endif()
