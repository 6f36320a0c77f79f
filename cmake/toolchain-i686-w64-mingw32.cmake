# Cross build of the Windows program with Debian's g++-mingw-w64-i686.
#
# 32-bit on purpose: the Jet 4.0 OLE DB provider that the connection text
# names exists only for 32-bit processes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VORBAXEN_MINGW_TRIPLET i686-w64-mingw32)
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

# Tests built here run under wine when it is installed.
find_program(VORBAXEN_WINE wine)
if(VORBAXEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORBAXEN_WINE})
endif()
