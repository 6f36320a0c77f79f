/*
 * Matches a column name against the two key names first, then kInterfaceColumns, so a column added
 * to that array is accepted here unchanged.
 */
#include "lookup/report_database.h"

#include <algorithm>

#include "core/text.h"

namespace vorbaxen {

bool IsKeyOrInterfaceColumn(std::string_view name) {
  if (EqualsIgnoringCase(name, kRecNoColumn) || EqualsIgnoringCase(name, kIfIndexColumn)) return true;
  return std::any_of(kInterfaceColumns.begin(), kInterfaceColumns.end(),
                     [&](std::string_view column) { return EqualsIgnoringCase(name, column); });
}

}  // namespace vorbaxen
