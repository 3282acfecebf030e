# Install rules, the CMake package, the pkg-config file and the Debian package.
# Included by the top-level CMakeLists.txt when SCRIVANE_INSTALL is on, after
# every library is defined.
include(CMakePackageConfigHelpers)

set(SCRIVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Scrivane)
get_property(scrivane_libraries GLOBAL PROPERTY SCRIVANE_LIBRARIES)

install(TARGETS ${scrivane_libraries} EXPORT ScrivaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/scrivane/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/scrivane)
install(EXPORT ScrivaneTargets NAMESPACE Scrivane:: DESTINATION ${SCRIVANE_CMAKE_DIR})

configure_package_config_file(cmake/ScrivaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ScrivaneConfig.cmake
  INSTALL_DESTINATION ${SCRIVANE_CMAKE_DIR})
# 1.x releases keep the interface of 1.0.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ScrivaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ScrivaneConfig.cmake ${PROJECT_BINARY_DIR}/ScrivaneConfigVersion.cmake
  DESTINATION ${SCRIVANE_CMAKE_DIR})

# pkg-config: the libraries in link order (users before what they use).
set(SCRIVANE_PC_LIBS "")
foreach(name script dbpool net util core platform)
  string(APPEND SCRIVANE_PC_LIBS " -lscrivane_${name}")
endforeach()
set(SCRIVANE_PC_PRIVATE "-pthread")
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND SCRIVANE_PC_PRIVATE " -l${lib}")
endforeach()
# The prefix is found from the file's own place, so the installed tree may be
# moved (cmake --install --prefix, an unpacked package).
file(RELATIVE_PATH SCRIVANE_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(cmake/scrivane.pc.in ${PROJECT_BINARY_DIR}/scrivane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/scrivane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# cpack -G DEB: one package with the tool, its man page, the libraries, the
# headers and both package files. The headers include <sql.h>, so it needs the
# unixODBC development files as well as the driver manager.
set(CPACK_PACKAGE_NAME scrivane)
set(CPACK_PACKAGE_VENDOR "Scrivane")
set(CPACK_PACKAGE_CONTACT "Scrivane developers <scrivane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Runs SQL script files against ODBC data sources; connection pool and utility libraries")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc-dev")
include(CPack)
