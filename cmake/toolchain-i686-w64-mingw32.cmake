# Cross build of the 32-bit Windows program with Debian's g++-mingw-w64-i686.
#
# 32-bit, because the Jet 4.0 OLE DB provider that the connection text names
# exists only for 32-bit processes.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VORBAXEN_MINGW_TRIPLET i686-w64-mingw32)
set(VORBAXEN_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
