# Cross build of the 64-bit Windows program with Debian's
# g++-mingw-w64-x86-64. It reads through ADO as the 32-bit one does, and 64-bit
# Windows has no Jet 4.0 provider (docs/windows.md says what follows).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORBAXEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(VORBAXEN_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
