# What `cmake --install` puts under the prefix: the library (libvezuru.so
# with its versioned soname; vezuru.dll with its import library and a .def
# file for MSVC's lib.exe), the header, vlm, the security library beside the
# library that loads it, a CMake package (find_package(vezuru) gives
# vezuru::vezuru) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEZURU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vezuru)
set(VEZURU_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS vezuru EXPORT vezuruTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${vezuru_SOURCE_DIR}/include/vezuru.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES ${VEZURU_WINDOWS_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# vlm finds the library through its run path, relative to where it lies.
file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(vlm PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
install(TARGETS vlm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The library loads the security library by its plain name from its own
# directory: the DLL's (bin) on Windows, the shared object's (lib) elsewhere.
if(TARGET zuzodoz)
  install(TARGETS zuzodoz
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
endif()

install(EXPORT vezuruTargets NAMESPACE vezuru:: DESTINATION ${VEZURU_CMAKE_DIR})
configure_package_config_file(${vezuru_SOURCE_DIR}/cmake/vezuruConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vezuruConfig.cmake INSTALL_DESTINATION ${VEZURU_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vezuruConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vezuruConfig.cmake
  ${PROJECT_BINARY_DIR}/vezuruConfigVersion.cmake DESTINATION ${VEZURU_CMAKE_DIR})

# The .pc file names its prefix relative to itself, so the installed tree
# can move.
file(RELATIVE_PATH pkgconfig_to_prefix /${VEZURU_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" pkgconfig_to_prefix "${pkgconfig_to_prefix}")
configure_file(${vezuru_SOURCE_DIR}/cmake/vezuru.pc.in ${PROJECT_BINARY_DIR}/vezuru.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vezuru.pc DESTINATION ${VEZURU_PKGCONFIG_DIR})
