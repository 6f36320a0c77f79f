#pragma once

// libmdb's header declares glib types inside extern "C"; glib must come first.
#include <glib.h>
#include <mdbtools.h>
