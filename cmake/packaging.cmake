# What a site installs: the program with its man pages, bash completion, systemd unit, config,
# alert rules and dashboard (package "streamer"), and the library with its headers and CMake
# package for hosts (package "streamer-dev"). `cpack -G DEB` in a build folder makes both.

# Man pages from the command line's own --help (help2man), so they never drift from it. A
# subcommand's page comes from a small script that runs `streamer SUBCOMMAND`.
find_program(STREAMER_HELP2MAN help2man)
find_program(STREAMER_GZIP gzip)
if(STREAMER_HELP2MAN AND STREAMER_GZIP AND TARGET streamer)
  set(_man_pages streamer "makes, inspects, plays and serves interactive-TV data productions"
                 make "writes a ready-to-play production"
                 inspect "reports the modules, triggers and problems of a production"
                 play "plays one production to a file, a pipe, UDP or RTP"
                 serve "runs many channels as a playout service driven over HTTP"
                 schedule "checks a channel's schedule and keeps it in a service's database")
  # A subcommand's own subcommands, whose help goes on its page after its own.
  set(_nested_schedule import)
  set(_man_files "")
  while(_man_pages)
    list(POP_FRONT _man_pages _command _summary)
    if(_command STREQUAL "streamer")
      set(_page streamer)
      set(_program $<TARGET_FILE:streamer>)
    else()
      set(_page streamer-${_command})
      set(_program ${CMAKE_BINARY_DIR}/man/bin/${_page})
      set(_nested_help "")
      foreach(_nested IN LISTS _nested_${_command})
        string(APPEND _nested_help "echo; \"$<TARGET_FILE:streamer>\" ${_command} ${_nested} --help || exit; ")
      endforeach()
      if(_nested_help)
        set(_nested_help "if [ \"$1\" = --help ]; then \"$<TARGET_FILE:streamer>\" ${_command} --help || exit; ${_nested_help}exit 0; fi\n")
      endif()
      file(GENERATE OUTPUT ${_program} CONTENT "#!/bin/sh\n${_nested_help}exec \"$<TARGET_FILE:streamer>\" ${_command} \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    set(_man ${CMAKE_BINARY_DIR}/man/${_page}.1)
    set(_include ${PROJECT_SOURCE_DIR}/contrib/man/${_page}.h2m)
    add_custom_command(
      OUTPUT ${_man}.gz
      COMMAND ${STREAMER_HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${_summary}
              --version-string=${PROJECT_VERSION} --source=Streamer --manual=Streamer --include=${_include}
              --output=${_man} ${_program}
      # -n: no name or time stamp in the archive, so the same page gives the same bytes.
      COMMAND ${STREAMER_GZIP} -9nf ${_man}
      DEPENDS streamer ${_include}
      COMMENT "Man page ${_page}(1)"
      VERBATIM)
    list(APPEND _man_files ${_man}.gz)
  endwhile()
  add_custom_target(streamer_man_pages ALL DEPENDS ${_man_files})
  install(FILES ${_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
else()
  message(WARNING "help2man or gzip not found: the package will have no man pages (scripts/setup installs them)")
endif()

install(FILES contrib/streamer.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME streamer COMPONENT runtime)
install(FILES contrib/prometheus/streamer-alerts.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/streamer/prometheus
        COMPONENT runtime)
install(FILES contrib/grafana/streamer-dashboard.json DESTINATION ${CMAKE_INSTALL_DATADIR}/streamer/grafana
        COMPONENT runtime)
# The unit and the config name the program's path and the config's, known only at install time:
# cpack installs into /usr, `cmake --install --prefix P` into P.
install(CODE "set(STREAMER_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(STREAMER_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
set(STREAMER_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/installService.cmake\")" COMPONENT runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME streamer)
set(CPACK_PACKAGE_VENDOR Brenlow)
set(CPACK_PACKAGE_CONTACT "Brenlow Streamer <streamer@brenlow.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Playout of interactive-TV data: OpenTV modules, MPEG-2 transport, VBI lines")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The debugging information stays in the build; a site's package is the program alone.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME streamer)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Interactive-TV data playout: the streamer program and service
Makes, inspects and plays productions of the Streamer library, and runs many channels as a
playout service with an HTTP API, an as-run record in SQLite or PostgreSQL, Prometheus
metrics and an operator page.")
# The shared libraries' packages as dpkg-shlibdeps finds them (libc, libstdc++, fmt, pugixml,
# SQLite, libpq).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# adduser for the service's user; procps for the kill of the unit's ExecReload.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser, procps")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "postgresql, prometheus")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/contrib/debian/conffiles ${PROJECT_SOURCE_DIR}/contrib/debian/postinst
    ${PROJECT_SOURCE_DIR}/contrib/debian/prerm ${PROJECT_SOURCE_DIR}/contrib/debian/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME streamer-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Streamer library: headers, static library and CMake package
For hosts that embed the Streamer library: find_package(Streamer), then link Brenlow::Streamer.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libfmt-dev, libpugixml-dev")
include(CPack)
