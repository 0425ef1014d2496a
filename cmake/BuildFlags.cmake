# The flags this project builds its own code with: warnings, the Windows
# definitions, the static runtime of the Windows build, and the sanitizer or
# fuzzer instrumentation. They live on one interface library that every
# target of the tree links (vezuru_link_build_flags), never on a directory,
# so nothing of them reaches a parent project that adds this one, nor the
# usage requirements of the installed package.
add_library(vezuru_build_flags INTERFACE)
# Only for the compilers: windres takes the same definitions but no -W flags.
target_compile_options(vezuru_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra>)

if(WIN32)
  # Windows headers: no min/max macros, no rarely used parts.
  target_compile_definitions(vezuru_build_flags INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0501)
  # Nothing but system DLLs at run time. The static runtime brings its debug
  # sections along; a release build strips them.
  target_link_options(vezuru_build_flags INTERFACE
    -static-libgcc -static-libstdc++ -static $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()

if(VEZURU_FUZZ)
  # Coverage for libFuzzer in every object; the fuzzer's main comes with the
  # targets themselves.
  set(VEZURU_SANITIZER_FLAGS -fsanitize=address,undefined)
  target_compile_options(vezuru_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer>)
elseif(VEZURU_SANITIZE)
  set(VEZURU_SANITIZER_FLAGS -fsanitize=address,undefined)
  target_compile_options(vezuru_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all>)
else()
  set(VEZURU_SANITIZER_FLAGS "")
endif()
target_link_options(vezuru_build_flags INTERFACE ${VEZURU_SANITIZER_FLAGS})

# Links the build flags into every compiled target defined in dir and the
# directories below it that belong to this project (not, say, GoogleTest's
# sources added for the Windows build). Called once, after every directory
# is added, so a target added anywhere in the tree gets them too.
function(vezuru_link_build_flags dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE vezuru_build_flags)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    cmake_path(IS_PREFIX vezuru_SOURCE_DIR ${subdirectory} ours)
    if(ours)
      vezuru_link_build_flags(${subdirectory})
    endif()
  endforeach()
endfunction()
