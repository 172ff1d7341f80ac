# Run by cpack (CPACK_POST_BUILD_SCRIPTS) on each .deb it made. cpack writes
# the package's three members (debian-binary, control.tar.gz, data.tar.gz)
# to files first and gives each member the mode its file got, which the umask
# decides (0600 at umask 077). Each member's mode is made 0644 here, as
# dpkg-deb writes it, so the package is the same whatever the umask.
#
# A .deb is an ar archive: "!<arch>\n", then for each member a 60-byte header
# and its data, padded to an even length. In the header the mode is eight
# octal digits padded with blanks at offset 40, the size ten decimal digits
# at offset 48, and it ends in "`\n".
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" quorvan_size)
  set(quorvan_at 8)
  while(quorvan_at LESS quorvan_size)
    file(READ "${deb}" quorvan_header OFFSET ${quorvan_at} LIMIT 60)
    string(SUBSTRING "${quorvan_header}" 40 8 quorvan_mode)
    string(SUBSTRING "${quorvan_header}" 48 10 quorvan_length)
    string(SUBSTRING "${quorvan_header}" 58 2 quorvan_end)
    string(STRIP "${quorvan_length}" quorvan_length)
    if(NOT quorvan_end STREQUAL "`\n" OR NOT quorvan_mode MATCHES "^100[0-7][0-7][0-7]  $"
       OR NOT quorvan_length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: not the ar header expected at byte ${quorvan_at}")
    endif()
    if(NOT quorvan_mode STREQUAL "100644  ")
      math(EXPR quorvan_mode_at "${quorvan_at} + 40")
      execute_process(COMMAND printf "100644  "
                      COMMAND dd "of=${deb}" bs=1 "seek=${quorvan_mode_at}" conv=notrunc status=none
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR quorvan_at "${quorvan_at} + 60 + ${quorvan_length} + ${quorvan_length} % 2")
  endwhile()
endforeach()
