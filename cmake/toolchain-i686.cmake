# 32-bit build: the one we ship (the program and its plug-ins are 32-bit).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ARCLUME_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ARCLUME_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARCLUME_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ARCLUME_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ARCLUME_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# 32-bit Wine (under qemu-i386 user-mode emulation on this machine).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine32-run.sh)
