# Build-time settings of the test builds. The sanitizer presets (CMakePresets.json) build
# the whole tree three ways on every test run, so they turn these on; a release build keeps
# the defaults unless asked.
#
# QUILLON_LINKER: a faster linker for the seventy-odd test programs, each of which links
#   the service's libraries again ("mold", "lld" or empty for the compiler's default).
# QUILLON_DEBUG_INFO: "full" (the build type's -g) or "lines" (line tables only: sanitizer
#   reports and gdb back-traces keep file and line, the objects lose variable and type
#   descriptions, which are most of what the compiler and linker write).
# CMAKE_UNITY_BUILD: CMake's own switch; sources that cannot share a batch carry
#   SKIP_UNITY_BUILD_INCLUSION where they are listed.
set(QUILLON_LINKER "" CACHE STRING "Linker for every target: empty (the compiler's), 'mold' or 'lld'")
set(QUILLON_DEBUG_INFO "full" CACHE STRING "Debug information: 'full' or 'lines' (line tables only)")

if(QUILLON_LINKER)
  if(NOT QUILLON_LINKER MATCHES "^(mold|lld)$")
    message(FATAL_ERROR "QUILLON_LINKER must be empty, 'mold' or 'lld', not '${QUILLON_LINKER}'")
  endif()
  set(_quillon_linker_program ld.${QUILLON_LINKER})
  find_program(QUILLON_LINKER_PATH NAMES ${_quillon_linker_program} ${QUILLON_LINKER})
  if(NOT QUILLON_LINKER_PATH)
    message(FATAL_ERROR "QUILLON_LINKER=${QUILLON_LINKER}: ${_quillon_linker_program} not found "
                        "(scripts/install-deps.sh installs mold and lld)")
  endif()
  add_link_options(-fuse-ld=${QUILLON_LINKER})
endif()

if(QUILLON_DEBUG_INFO STREQUAL "lines")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_quillon_lines_flag -gline-tables-only)
  else()
    set(_quillon_lines_flag -g1)
  endif()
  foreach(lang C CXX)
    foreach(config RELWITHDEBINFO DEBUG)
      string(REGEX REPLACE "(^| )-g( |$)" " ${_quillon_lines_flag} " CMAKE_${lang}_FLAGS_${config}
             "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
elseif(NOT QUILLON_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "QUILLON_DEBUG_INFO must be 'full' or 'lines', not '${QUILLON_DEBUG_INFO}'")
endif()
