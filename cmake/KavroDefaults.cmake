# Project-wide compiler settings: warnings on every target of ours, optional sanitizers.

# Sanitizer reports need at least line tables; -g1 keeps only those (CI builds use it: faster).
set(KAVRO_SANITIZE_DEBUG_INFO "-g" CACHE STRING "Debug information of sanitizer builds: -g or -g1")

if(KAVRO_SANITIZE)
  add_compile_options(-fsanitize=${KAVRO_SANITIZE} -fno-omit-frame-pointer ${KAVRO_SANITIZE_DEBUG_INFO})
  add_link_options(-fsanitize=${KAVRO_SANITIZE})
  if(KAVRO_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns that ThreadSanitizer does not model atomic_thread_fence, which Asio uses.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# Our libraries and programs compiled in groups of files, each group as one file: a group parses
# the headers its files share once. Off by default: files that share a group also share their
# includes, file-local names and macros, so a missing include or a clash shows only in a build that
# compiles them one by one. (Grouped, nearly every target is one or two files: a precompiled header
# of the common headers a target would cost more than it saves, measured in CI's sanitizer build:
# 811 s against 680 s of processor time.)
option(KAVRO_UNITY_BUILD "Compile our library and program targets in groups (unity build)" OFF)

# kavro_defaults(<target>): the warning set for our own code (never for generated or third-party).
function(kavro_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KAVRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KAVRO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

option(KAVRO_UNITY_TESTS "Compile each test program's files in groups (unity build)" ON)

# kavro_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
function(kavro_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KAVRO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  kavro_defaults(${name})
  # A test program's files compile in groups, each group as one file: they all parse GoogleTest's
  # and their module's headers, which is most of their compile time. (After kavro_defaults: a
  # test keeps this setting whatever KAVRO_UNITY_BUILD says.)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KAVRO_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 6)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
