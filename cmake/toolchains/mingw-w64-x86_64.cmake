# Cross build for 64-bit Windows with Debian's mingw-w64, posix thread model (the win32 model has
# no std::thread or std::mutex). Tests run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DKAVRO_WIN_DEPS=<prefix with GoogleTest, json, asio, spdlog for the target>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVRO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVRO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVRO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVRO_MINGW_TRIPLE}-windres)

# Libraries for the target only: the toolchain's own folder and the lane's private prefix.
set(KAVRO_WIN_DEPS "" CACHE PATH "Prefix of the target's third-party libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${KAVRO_MINGW_TRIPLE} ${KAVRO_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level; static runtime so the test programs need no DLLs beside them.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Asio (in the framework core) needs the socket libraries on Windows.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lws2_32 -lmswsock" CACHE STRING "" FORCE)

find_program(KAVRO_WINE wine)
if(KAVRO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRO_WINE})
endif()
# List tests when ctest runs (in a prepared Wine prefix), not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
