# What both Windows toolchain files share; each sets VORBAXEN_MINGW_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and VORBAXEN_WINE_NAMES, then includes this file.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX threading flavour: the win32 one of this compiler has no std::mutex,
# which GoogleTest needs. With -static its winpthread goes into the .exe too.
set(CMAKE_C_COMPILER ${VORBAXEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORBAXEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VORBAXEN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORBAXEN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The runtime goes into every .exe, so the program runs alone on a machine
# that has none of the compiler's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests built here run under wine when it is installed. Debian keeps the
# 64-bit loader out of PATH, in /usr/lib/wine.
find_program(VORBAXEN_WINE NAMES ${VORBAXEN_WINE_NAMES} PATHS /usr/lib/wine)
if(VORBAXEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORBAXEN_WINE})
endif()
