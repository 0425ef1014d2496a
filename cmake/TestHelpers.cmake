# Helpers for registering tests the same way in both builds.

if(WIN32)
  # Wine keeps its state in a prefix of our own, made once before any test
  # runs (the first start takes seconds and must not race), and every Wine
  # process is waited for at the end.
  set(VEZURU_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # Cached: the suites outside tests/ (zuzodoz/tests) register theirs too.
  set(VEZURU_TEST_ENVIRONMENT WINEPREFIX=${VEZURU_WINEPREFIX} WINEDEBUG=-all
    CACHE INTERNAL "The environment of every test program")
  add_test(NAME wine.prefix COMMAND wineboot -i)
  set_tests_properties(wine.prefix PROPERTIES
    ENVIRONMENT "${VEZURU_TEST_ENVIRONMENT}" FIXTURES_SETUP wine)
  add_test(NAME wine.shutdown COMMAND wineserver -w)
  set_tests_properties(wine.shutdown PROPERTIES
    ENVIRONMENT "${VEZURU_TEST_ENVIRONMENT}" FIXTURES_CLEANUP wine)
else()
  set(VEZURU_TEST_ENVIRONMENT "" CACHE INTERNAL "The environment of every test program")
endif()

# Registers a test command that may be a Windows program run under Wine.
function(vezuru_register_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(WIN32)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${VEZURU_TEST_ENVIRONMENT}" FIXTURES_REQUIRED wine)
  endif()
endfunction()

# A GoogleTest program over the core objects.
function(vezuru_add_unit_test name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE vezuru_core vezuru_test_support vezuru_gtest)
  vezuru_register_program_test(unit.${name} ${name} ${source})
endfunction()

# Registers the test program target (built from source) as test name, run
# through the command prefix in ARGN (wrappers, the emulator). Cases named
# *WithoutTheSecurityLibrary* need a context that finds no security library
# beside its program, so they run as name.without_security from a copy of
# the program in bin/without-security, and the program beside the library
# runs the others.
function(vezuru_register_program_test name target source)
  set(copy_directory ${CMAKE_BINARY_DIR}/bin/without-security)
  set(copy ${copy_directory}/$<TARGET_FILE_NAME:${target}>)
  if(ARGN)
    set(program ${ARGN} $<TARGET_FILE:${target}>)
    set(copy_program ${ARGN} ${copy})
  else()
    set(program ${target})  # ctest puts the emulator in front
    set(copy_program ${CMAKE_CROSSCOMPILING_EMULATOR} ${copy})
  endif()
  file(STRINGS ${source} security_free REGEX "WithoutTheSecurityLibrary")
  if(NOT security_free)
    vezuru_register_test(${name} ${program})
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${copy_directory}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${copy_directory}/
    VERBATIM)
  vezuru_register_test(${name} ${program} --gtest_filter=-*WithoutTheSecurityLibrary*)
  vezuru_register_test(${name}.without_security ${copy_program}
    --gtest_filter=*WithoutTheSecurityLibrary*)
endfunction()

# A test whose native program runs the system's NTLM mechanism (GSSAPI with
# gss-ntlmssp), which leaks in every credentials acquisition: the leak
# report leaves those allocations out (tests/lsan_suppressions.txt), which
# takes whole stacks (a fast unwind stops inside libcrypto, before it
# reaches gssntlmssp.so).
function(vezuru_test_runs_gssapi name)
  if(NOT WIN32)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan_suppressions.txt:fast_unwind_on_malloc=0")
  endif()
endfunction()
