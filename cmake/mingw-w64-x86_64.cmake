# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model:
# the win32 model has no std::thread). Every program is linked statically so it
# is one .exe with no DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLO_MINGW_TRIPLE}-windres)

# Libraries built for Windows by scripts/build-windows land in build/win-deps;
# Debian's MinGW packages live under /usr/x86_64-w64-mingw32.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLO_MINGW_TRIPLE} ${CMAKE_CURRENT_LIST_DIR}/../build/win-deps)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Programs that want wide arguments use wmain/wWinMain and add -municode themselves.
# Windows 7 and later: the wide API calls used by the backend exist there.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# Tests run under Wine.
find_program(QUILLO_WINE wine)
if(QUILLO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLO_WINE})
endif()
