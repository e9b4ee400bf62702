# Built-in resources of the console: the language table ":/LANGUAGES", joined from one
# file per language, and the picture collection ":/Images/<Group>/<name>.svg".
set(QUILLON_LANGUAGE_NAMES
  English Russian Japanese German French Portuguese Italian Polish Slovak Dutch Spanish
  ChineseSimplified Danish Norwegian ChineseTraditional Czech)
set(language_dir ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Languages)
file(GLOB language_files CONFIGURE_DEPENDS ${language_dir}/*.ini)
set(languages_output ${CMAKE_CURRENT_BINARY_DIR}/Resources/LANGUAGES)
add_custom_command(
  OUTPUT ${languages_output}
  COMMAND ${CMAKE_COMMAND} -DLANGUAGE_DIR=${language_dir} "-DLANGUAGE_NAMES=${QUILLON_LANGUAGE_NAMES}"
          -DOUTPUT=${languages_output} -P ${CMAKE_CURRENT_SOURCE_DIR}/Resources/JoinLanguages.cmake
  DEPENDS ${language_files} ${CMAKE_CURRENT_SOURCE_DIR}/Resources/JoinLanguages.cmake
  COMMENT "Joining the console's language table"
  VERBATIM)
set_source_files_properties(${languages_output} PROPERTIES GENERATED TRUE)
qt_add_resources(QLGUILib "QuillonLanguages" PREFIX "/" BASE ${CMAKE_CURRENT_BINARY_DIR}/Resources
  FILES ${languages_output})

file(GLOB_RECURSE image_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Images/*.svg)
qt_add_resources(QLGUILib "QuillonImages" PREFIX "/Images" BASE ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Images
  FILES ${image_files})
