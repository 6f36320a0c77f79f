#pragma once

// What the tests that both builds compile from the Linux tree take from
// tests/support (the folders of the fixture databases), as the Windows build
// gives it: the Windows helpers, found under this name before the Linux ones.

#include "win32_test_support.h"
