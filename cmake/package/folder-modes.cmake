# Run by CPack once it has installed the package into its staging folder,
# before it packs it: every folder there gets mode 0755. CMake makes a folder
# with CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS less the umask of whoever
# builds, so that under umask 077 the package's folders would be root's
# alone and no teacher could read the screens. (The files and programs have
# their modes set by install(): 0644 and 0755.)
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "no staging folder to set the modes in: \"${CPACK_TEMPORARY_DIRECTORY}\"")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
