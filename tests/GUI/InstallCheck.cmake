# Installs the console's part of the build (component "console") into a temporary prefix
# and checks what it brings along:
# the program, its desktop entry (valid, naming the program and the icon), the icon and
# the README the Help menu opens. Run by CTest with -DBUILD_DIR=<the build folder>.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component console --prefix "${prefix}"
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
include(GNUInstallDirs)
set(entry "${prefix}/${CMAKE_INSTALL_DATADIR}/applications/QLGUI.desktop")
foreach(file "${prefix}/${CMAKE_INSTALL_BINDIR}/QLGUI" "${entry}"
    "${prefix}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/quillon.svg"
    "${prefix}/${CMAKE_INSTALL_DATADIR}/doc/Quillon/README.md")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS "${entry}" lines)
foreach(wanted "Exec=QLGUI" "Icon=quillon" "Type=Application")
  list(FIND lines "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks ${wanted}")
  endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0 OR out MATCHES "error")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()
file(REMOVE_RECURSE "${prefix}")
