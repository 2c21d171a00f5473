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

# Adds every direct sub-folder of DIR that has a CMakeLists.txt, in name order.
function(reelwright_add_children dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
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
