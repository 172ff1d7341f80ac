# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the files staged for a package,
# before they are archived: every folder is 0755, as Debian wants, whatever
# the umask of the one who builds. cpack makes the folder of the prefix (usr)
# itself, with mkdir, which the umask cuts; the installation has given the
# files their modes already.
file(GLOB_RECURSE quorvan_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS quorvan_staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
