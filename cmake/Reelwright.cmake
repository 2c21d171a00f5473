# Shared build rules for every target of the project.

# Line tables are enough for backtraces and sanitizer reports, and cost far less to
# build and link than full debug information (pass your own flags to override).
if(NOT CMAKE_CXX_FLAGS_RELWITHDEBINFO MATCHES "-g[0-3]")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)
endif()
if(NOT CMAKE_CXX_FLAGS_DEBUG MATCHES "-g[0-3]")
  set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)
  set(CMAKE_C_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)
endif()

# lld links the many test programs much faster than the default linker.
find_program(REELWRIGHT_LLD ld.lld)
if(REELWRIGHT_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Our own code builds with strict warnings (as errors when REELWRIGHT_WERROR is on, as
# scripts/build and CI have it).
function(reelwright_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
  if(REELWRIGHT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(REELWRIGHT_FUZZ)
  # Libraries get coverage instrumentation; only fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(REELWRIGHT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fails the configure when a folder holding a CMakeLists.txt is not named by an
# add_subdirectory call of the nearest folder above it that has one, so a folder added
# later is never silently left out of the build.
function(reelwright_check_subdirectories)
  set(missing "")
  foreach(top platform src tests bench res)
    file(GLOB_RECURSE lists ${PROJECT_SOURCE_DIR}/${top}/CMakeLists.txt)
    foreach(list ${lists})
      get_filename_component(dir ${list} DIRECTORY)
      set(parent ${dir})
      while(TRUE)
        get_filename_component(parent ${parent} DIRECTORY)
        if(EXISTS ${parent}/CMakeLists.txt OR "${parent}" STREQUAL "${PROJECT_SOURCE_DIR}")
          break()
        endif()
      endwhile()
      file(RELATIVE_PATH rel ${parent} ${dir})
      file(READ ${parent}/CMakeLists.txt text)
      string(REPLACE "." "\\." pattern "${rel}")
      if(NOT text MATCHES "add_subdirectory\\(${pattern}[ \t\n)]")
        list(APPEND missing "${rel} (in ${parent})")
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "These folders hold a CMakeLists.txt but no add_subdirectory call "
      "names them; add each to the list of the folder above it:\n  ${text}")
  endif()
endfunction()

# One GoogleTest executable per *_test.cpp in the calling folder, each linked with LIBS.
#   reelwright_tests(PREFIX app LIBS rw_appbase ...)
function(reelwright_tests)
  cmake_parse_arguments(T "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(name ${T_PREFIX}_${stem})
    add_executable(${name} ${src})
    reelwright_defaults(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${name} PRIVATE
      REELWRIGHT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      REELWRIGHT_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      REELWRIGHT_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
      REELWRIGHT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# A libFuzzer target, built only in a clang build with REELWRIGHT_FUZZ on.
#   reelwright_fuzz_target(fuzz_name SOURCES a.cpp LIBS lib ...)
function(reelwright_fuzz_target name)
  if(NOT REELWRIGHT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY REELWRIGHT_FUZZ_TARGETS ${name})
endfunction()
