# GoogleTest: Debian's package natively; for the Windows build, compiled from
# the sources that the package installs under /usr/src/googletest.
if(WIN32)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The sources are not ours: their warnings are not ours to fix.
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
  add_library(vezuru_gtest INTERFACE)
  target_link_libraries(vezuru_gtest INTERFACE gmock gtest_main)
else()
  find_package(GTest REQUIRED)
  add_library(vezuru_gtest INTERFACE)
  target_link_libraries(vezuru_gtest INTERFACE GTest::gmock GTest::gtest_main)
endif()
