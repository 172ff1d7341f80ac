# What an installation holds besides the programs, and the Debian package
# that `cpack -G DEB` builds from it: manual pages compressed as Debian ships
# them, the bash completion of quorvan-records, the package's copyright file
# (Debian's machine-readable format) and the changelog. Two builds of one
# commit give the same package, byte for byte, wherever they are made.

# Folders made by an installation are 0755 whatever the umask, as Debian
# wants; programs are 0755 and every other file 0644, as install() makes them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# CMake makes the folders above the files with mkdir, which the umask cuts
# (0700 at umask 077), so the folders that the installation is about to make
# are noted before the first file and given their mode after the last one.
# Folders that were there already, /usr/local/share say, are left as they are.
set(quorvan_install_folders
    "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_MANDIR}/man1" "${CMAKE_INSTALL_MANDIR}/man5"
    "${CMAKE_INSTALL_DOCDIR}" "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(CODE "set(quorvan_install_folders \"${quorvan_install_folders}\")")
install(CODE [[
  set(quorvan_made_folders "")
  foreach(folder IN LISTS quorvan_install_folders)
    cmake_path(SET path NORMALIZE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
    while(NOT path STREQUAL "" AND NOT EXISTS "${path}")
      list(APPEND quorvan_made_folders "${path}")
      cmake_path(GET path PARENT_PATH path)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES quorvan_made_folders)
]])
function(quorvan_set_made_folders_mode)
  install(CODE [[
    foreach(path IN LISTS quorvan_made_folders)
      if(IS_DIRECTORY "${path}")
        file(CHMOD "${path}" PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
      endif()
    endforeach()
  ]])
endfunction()
cmake_language(DEFER CALL quorvan_set_made_folders_mode)

find_program(GZIP_PROGRAM gzip REQUIRED)

# The changelog is in Debian's format; its newest entry names the version, so
# a release that forgets one of the two is caught here.
file(STRINGS "${PROJECT_SOURCE_DIR}/ChangeLog" quorvan_changelog_head LIMIT_COUNT 1)
if(NOT quorvan_changelog_head MATCHES "^quorvan \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "ChangeLog's newest entry is not version ${PROJECT_VERSION}: ${quorvan_changelog_head}")
endif()

# gzip -n keeps the name and time out of the archive, so a rebuild gives the
# same bytes.
set(quorvan_compressed)
function(quorvan_compress source name destination)
  set(copy "${PROJECT_BINARY_DIR}/compressed/${name}")
  add_custom_command(
    OUTPUT "${copy}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/${source}" "${copy}"
    COMMAND "${GZIP_PROGRAM}" -9nf "${copy}"
    DEPENDS "${PROJECT_SOURCE_DIR}/${source}"
    VERBATIM)
  install(FILES "${copy}.gz" DESTINATION "${destination}")
  set(quorvan_compressed ${quorvan_compressed} "${copy}.gz" PARENT_SCOPE)
endfunction()

foreach(page quorvan.1 quorvan-passwd.1 quorvan-records.1 quorvan.5)
  string(REGEX REPLACE ".*\\." "" section "${page}")
  quorvan_compress("man/${page}" "${page}" "${CMAKE_INSTALL_MANDIR}/man${section}")
endforeach()
quorvan_compress(ChangeLog changelog "${CMAKE_INSTALL_DOCDIR}")
add_custom_target(quorvan_compressed_files ALL DEPENDS ${quorvan_compressed})

install(FILES debian/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# A stripped install (the package's, or cmake --install --strip) also drops
# the sections dh_strip drops: .comment, the compilers' version strings, is
# no use in a program. Deferred to the end of the folder's CMakeLists.txt, so
# it runs after the programs are installed and stripped.
function(quorvan_strip_unneeded_sections)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program quorvan quorvan-passwd quorvan-records)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endfunction()
cmake_language(DEFER CALL quorvan_strip_unneeded_sections)

install(FILES completion/quorvan-records DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

set(QUORVAN_MAINTAINER "The Quorvan developers <quorvan@example.org>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvan)
set(CPACK_PACKAGE_VENDOR "The Quorvan developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "register of student records at the console")
set(CPACK_PACKAGE_DESCRIPTION "\
Quorvan keeps a register of student records for one operator, behind a
login: a title page, a numbered menu to add, modify, delete and search
records, and one flat file of fixed-width records in the register's folder,
or, for several office machines at once, two tables of a PostgreSQL
database. quorvan-passwd sets the operator's login, and quorvan-records
lists, finds, exports, checks, imports, backs up and restores records.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# The package is the same whatever the umask: its folders and its members
# get their modes here rather than from the umask.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/StagedFolderModes.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebMemberModes.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the programs link: libc, libstdc++, libcrypt,
# libpq (libpq5: a register in PostgreSQL, for the program and
# quorvan-records alike), and for quorvan-records alone libunistring, libzip
# and expat.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Every time in the package (its files, its archives) is SOURCE_DATE_EPOCH,
# as Debian's reproducible builds set it; cpack takes it from the last commit
# when it is not set (cmake/CPackProject.cmake.in).
find_package(Git QUIET)
configure_file(cmake/CPackProject.cmake.in "${PROJECT_BINARY_DIR}/CPackProject.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackProject.cmake")

include(CPack)
