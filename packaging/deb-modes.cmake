# Run by CPack twice while it makes the .deb files, so that their bytes do not depend on the
# umask of whoever builds them (hardened build hosts often run with 077):
# - before packing (CPACK_PRE_BUILD_SCRIPTS): every folder of the staged tree gets 0755. CMake
#   creates the folders it installs into with mkdir, which the umask masks, and the DEB
#   generator packs each folder with the mode it has on disk; under 077 every folder of the
#   package, /usr/share/doc/<package> included, would be readable by root only once installed.
# - after packing (CPACK_POST_BUILD_SCRIPTS): the ar members of each package (debian-binary,
#   control.tar, data.tar) get mode 0644 in their headers, as dpkg-deb writes them; CPack takes
#   them from the temporary files it wrote, so under 077 they read 0600.
if(DEFINED CPACK_PACKAGE_FILES)
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND "${CPACK_OVRIN_PYTHON}" "${CPACK_OVRIN_AR_MODES}" "${deb}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not set the member modes of ${deb}")
    endif()
  endforeach()
else()
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(path IN LISTS staged)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endif()
