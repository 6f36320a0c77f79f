// The shared table of stored values through the project's own reader of the
// file: each value read from its row of the fixture database.

#include <gtest/gtest.h>

#include "common/conversion_table.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(ConversionTable, EveryStoredValueGivesItsResultThroughTheJetReader) {
  for (const StoredConversion& row : kStoredConversions) {
    SCOPED_TRACE(StoredConversionTitle(row));
    ExpectStoredConversion(row, RunArguments{FixturePath(row.Fixture), "linkDown", row.RecNo, row.IfIndex});
  }
}

}  // namespace
}  // namespace vorbaxen::testing
