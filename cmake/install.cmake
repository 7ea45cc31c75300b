# What `cmake --install` puts where, and the Debian package CPack makes of it:
#   bin/             the programs, the tools and the launcher `klas`
#   lib/klas/        klas-folder, the launcher's helper
#   share/klas/      the screen images, which `klas` copies into the
#                    teacher's folder
#   share/man/man1/  a manual page for each program and tool
#   share/doc/klas/  the README, the copyright and the package's changelog
#   share/lintian/overrides/klas  the one lintian finding passed over, and why
# Everything is found relative to the prefix, so a package unpacked or
# installed under another prefix works as it is.
include(GNUInstallDirs)

# The modes of what is installed, whatever the umask of whoever installs or
# builds the package: programs 0755, every other file 0644, folders 0755. A
# folder is made with its mode less the umask, so the package's folders are
# set once more in CPack's staging folder (cmake/package/folder-modes.cmake):
# built under umask 077 they would otherwise be root's alone, and no teacher
# could read the screens.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(KLAS_PROGRAM_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(KLAS_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Every program and tool of the package. A name whose target this build does
# not define is left out; a new program goes on this list.
set(KLAS_INSTALLED_PROGRAMS KLASMENU KLASWORK KLASEXAM klasimg klasdata)

foreach(program ${KLAS_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      PERMISSIONS ${KLAS_PROGRAM_PERMISSIONS})
  endif()
endforeach()
install(PROGRAMS ${PROJECT_SOURCE_DIR}/klas DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS ${KLAS_PROGRAM_PERMISSIONS})
# The launcher's helper, which no teacher types: beside the package's other
# private files, found from klas as ../lib/klas/klas-folder.
if(TARGET klas-folder)
  install(TARGETS klas-folder RUNTIME DESTINATION lib/klas PERMISSIONS ${KLAS_PROGRAM_PERMISSIONS})
endif()

# The screen images, by the names of their sources.
file(GLOB KLAS_INSTALLED_IMAGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/screens/images/*.txt)
foreach(source ${KLAS_INSTALLED_IMAGE_SOURCES})
  get_filename_component(file_name ${source} NAME)
  string(REGEX REPLACE "\\.txt$" "" image_name ${file_name})
  install(FILES ${KLAS_PACKAGE_DIR}/${image_name} DESTINATION ${CMAKE_INSTALL_DATADIR}/klas
    PERMISSIONS ${KLAS_FILE_PERMISSIONS})
endforeach()

# Manual pages, compressed as Debian keeps them. A tool's page may lie in the
# tool's own folder (klasdata/klasdata.1).
file(GLOB KLAS_MANUAL_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
foreach(tool ${KLAS_INSTALLED_PROGRAMS})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${tool}/${tool}.1)
    list(APPEND KLAS_MANUAL_PAGES ${PROJECT_SOURCE_DIR}/${tool}/${tool}.1)
  endif()
endforeach()
find_program(GZIP_PROGRAM gzip REQUIRED)
set(KLAS_COMPRESSED_PAGES)
foreach(page ${KLAS_MANUAL_PAGES})
  get_filename_component(page_name ${page} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page_name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${page} > ${compressed}
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${page_name}")
  list(APPEND KLAS_COMPRESSED_PAGES ${compressed})
endforeach()
add_custom_target(klas_manual_pages ALL DEPENDS ${KLAS_COMPRESSED_PAGES})
install(FILES ${KLAS_COMPRESSED_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  PERMISSIONS ${KLAS_FILE_PERMISSIONS})

# Who made the package: the project's own address, which a school that
# builds its own package puts its own in place of
# (-DKLAS_PACKAGE_MAINTAINER="Name <address>").
set(KLAS_PACKAGE_MAINTAINER "KLAS maintainers <maintainers@klas-project.org>"
  CACHE STRING "the Maintainer of the Debian package: name and address")
# The Debian revision of this version: a new package of the same KLAS
# counts it up, and gets an entry in cmake/package/changelog.Debian.in.
set(KLAS_PACKAGE_REVISION 1)
set(KLAS_DEBIAN_VERSION ${PROJECT_VERSION}-${KLAS_PACKAGE_REVISION})

# The package's documents, as Debian keeps them: the changelog compressed
# without a name or time in it, so that the same sources make the same file.
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/changelog.Debian.in
  ${CMAKE_BINARY_DIR}/doc/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_BINARY_DIR}/doc/changelog.Debian >
    ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.Debian
  COMMENT "Compressing the package's changelog")
add_custom_target(klas_package_documents ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/package/copyright
  ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
  PERMISSIONS ${KLAS_FILE_PERMISSIONS})

# What lintian is told to pass over, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME klas
  PERMISSIONS ${KLAS_FILE_PERMISSIONS})

# The Debian package: klas_VERSION-REVISION_ARCH.deb, its library
# dependencies read off the programs by dpkg-shlibdeps; lintian accepts it
# (scripts/check-package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klas)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KLAS_PACKAGE_REVISION})
set(CPACK_PACKAGE_VENDOR "KLAS")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "records of a class for a teacher, in a terminal")
set(CPACK_PACKAGE_DESCRIPTION
  "KLAS keeps a teacher's records of a class: assignment sheets (a student's\n"
  "name, the class and up to 34 lessons with a grade each) and test records\n"
  "(one test of one student, its score, seven behavioural grades and a\n"
  "comment). It is three text-mode programs for an 80 x 25 colour screen, run\n"
  "in a terminal: KLASMENU, KLASWORK and KLASEXAM. Each teacher starts them\n"
  "with `klas`, which keeps the records in a folder of their own.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KLAS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Printing goes through lp; klasdata's reports are drawn in DejaVu Sans. The
# launcher is a bash script, but bash is essential to Debian: every system
# has it, and no package names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups")
set(CPACK_STRIP_FILES ON)
# The folders CPack installs into are made under the builder's umask: they
# get 0755 before the package is packed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/folder-modes.cmake)
include(CPack)
