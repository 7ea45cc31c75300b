# What `cmake --install` puts where, and the Debian package CPack makes of it:
#   bin/             the programs, the tools and the launcher `klas`
#   share/klas/      the screen images, which `klas` copies into the
#                    teacher's folder
#   share/man/man1/  a manual page for each program and tool
# Everything is found relative to the prefix, so a package unpacked or
# installed under another prefix works as it is.
include(GNUInstallDirs)

# Every program and tool of the package. A name whose target this build does
# not define is left out; a new program goes on this list.
set(KLAS_INSTALLED_PROGRAMS KLASMENU KLASWORK KLASEXAM klasimg klasdata)

foreach(program ${KLAS_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(PROGRAMS ${PROJECT_SOURCE_DIR}/klas DESTINATION ${CMAKE_INSTALL_BINDIR})

# The screen images, by the names of their sources.
file(GLOB KLAS_INSTALLED_IMAGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/screens/images/*.txt)
foreach(source ${KLAS_INSTALLED_IMAGE_SOURCES})
  get_filename_component(file_name ${source} NAME)
  string(REGEX REPLACE "\\.txt$" "" image_name ${file_name})
  install(FILES ${KLAS_PACKAGE_DIR}/${image_name} DESTINATION ${CMAKE_INSTALL_DATADIR}/klas)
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
install(FILES ${KLAS_COMPRESSED_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: klas_VERSION_ARCH.deb, its library dependencies read
# off the programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klas)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KLAS developers <klas@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The launcher is a bash script; printing goes through lp; klasdata's
# reports are drawn in DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash, cups-client, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups")
set(CPACK_STRIP_FILES ON)
include(CPack)
