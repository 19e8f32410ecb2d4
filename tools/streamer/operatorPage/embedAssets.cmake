# Writes a C++ source that holds each file of the operator page as a string literal, so the
# program serves the page with nothing beside it. Run in script mode:
#   cmake -DSOURCE_DIR=dir -DOUTPUT=file.cpp -DASSETS=name=/path,name=/path,... -P embedAssets.cmake
# Every byte is written as a hex escape: the literal is the file exactly, whatever it holds.
cmake_minimum_required(VERSION 3.25)

foreach(_required SOURCE_DIR OUTPUT ASSETS)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "embedAssets.cmake: ${_required} not given")
  endif()
endforeach()

# 32 bytes a line keeps the generated file readable in a diff and well inside compiler limits.
set(_pair "[0-9a-f][0-9a-f]")
set(_line "")
foreach(_i RANGE 1 32)
  string(APPEND _line "${_pair}")
endforeach()

function(_content_type name out)
  get_filename_component(_ext "${name}" LAST_EXT)
  if(_ext STREQUAL ".html")
    set(${out} "text/html; charset=utf-8" PARENT_SCOPE)
  elseif(_ext STREQUAL ".css")
    set(${out} "text/css; charset=utf-8" PARENT_SCOPE)
  elseif(_ext STREQUAL ".js")
    set(${out} "text/javascript; charset=utf-8" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "embedAssets.cmake: no content type for ${name}")
  endif()
endfunction()

string(REPLACE "," ";" _assets "${ASSETS}")
set(_literals "")
set(_table "")
set(_index 0)
foreach(_asset IN LISTS _assets)
  string(REPLACE "=" ";" _parts "${_asset}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _path)
  set(_file "${SOURCE_DIR}/${_name}")
  file(READ "${_file}" _hex HEX)
  file(SHA256 "${_file}" _sha)
  string(LENGTH "${_hex}" _hexLength)
  math(EXPR _size "${_hexLength} / 2")
  string(REGEX REPLACE "(${_line})" "\\1\n" _hex "${_hex}")
  string(REGEX REPLACE "(${_pair})" "\\\\x\\1" _escaped "${_hex}")
  string(REGEX REPLACE "\n$" "" _escaped "${_escaped}")
  string(REPLACE "\n" "\"\n    \"" _escaped "${_escaped}")
  _content_type("${_name}" _type)
  string(APPEND _literals "// ${_name}\nconstexpr char kAsset${_index}[] =\n    \"${_escaped}\";\n\n")
  string(APPEND _table "    {\"${_path}\", \"${_type}\", std::string_view(kAsset${_index}, ${_size}), \"\\\"${_sha}\\\"\"},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

set(_source "// Generated from tools/streamer/operatorPage by embedAssets.cmake; do not edit.
#include \"tools/streamer/operatorPage/operatorPage.h\"

namespace Brenlow::Streamer::Tool {
namespace {

${_literals}constexpr cOperatorAsset kAssets[] = {
${_table}};

}  // namespace

std::span<const cOperatorAsset> operatorAssets() noexcept { return kAssets; }

}  // namespace Brenlow::Streamer::Tool
")

# Rewritten only when it changes, so an unchanged page compiles nothing again.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_source}")
