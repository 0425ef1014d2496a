# The system libraries each platform backend needs.
if(WIN32)
  set(VEZURU_SYSTEM_LIBS kernel32 user32 advapi32 wsock32)
  # Debian's mingw zlib: the static archive only, so the DLL needs no zlib1.dll.
  set(VEZURU_ZLIB /usr/i686-w64-mingw32/lib/libz.a)
else()
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
  set(VEZURU_SYSTEM_LIBS Threads::Threads ${CMAKE_DL_LIBS})
  set(VEZURU_ZLIB ZLIB::ZLIB)
endif()
