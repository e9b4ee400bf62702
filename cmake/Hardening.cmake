# The hardening Debian builds its packages with (dpkg-buildflags): stack protector, checked
# string and memory functions, and a read-only relocation table bound at start. QLCore
# runs as root and parses what the network sends. Left out of the sanitizer builds, whose
# own checks cover the same ground and which must see the plain functions.
if(QUILLON_SANITIZE STREQUAL "")
  add_compile_options(-fstack-protector-strong)
  # _FORTIFY_SOURCE needs the optimizer: not in Debug builds.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
