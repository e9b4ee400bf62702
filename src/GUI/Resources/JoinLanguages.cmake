# Joins the language files into the built-in language table, in the table's section order.
# Input: LANGUAGE_DIR (folder of the files), LANGUAGE_NAMES (file names without ".ini", in
# order), OUTPUT (the joined table). A language whose file is missing is left out; the
# table checks of the console's tests name it.
set(joined "")
foreach(name IN LISTS LANGUAGE_NAMES)
  set(file "${LANGUAGE_DIR}/${name}.ini")
  if(EXISTS "${file}")
    # A byte-order mark inside the joined text would become part of a section name.
    file(READ "${file}" head LIMIT 3 HEX)
    if(head STREQUAL "efbbbf")
      file(READ "${file}" text OFFSET 3)
    else()
      file(READ "${file}" text)
    endif()
    string(APPEND joined "${text}\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp" "${joined}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
