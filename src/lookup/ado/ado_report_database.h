#pragma once

// The report database of the Windows program's ADO build: ADO, reached by
// name through IDispatch. Only code built for Windows includes this header.

#include "lookup/report_database.h"
#include "platform/win32/com_dispatch.h"

namespace vorbaxen {

// A field's value as the lookup reads it. Raises RunFailure for a kind of
// value that a column of the report database cannot hold in a form the lookup
// reads (an object, an array, an error code).
ColumnValue ColumnValueFromVariant(const VARIANT& value);

}  // namespace vorbaxen
