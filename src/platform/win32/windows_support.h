#pragma once

// The one way this program includes <windows.h>: without the rarely used
// parts, and without the min and max macros that break std::min and
// std::numeric_limits<T>::max.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
