// The shared table of stored values through the libmdb reader: each value
// read from its row of the fixture database.

#include <gtest/gtest.h>

#include "common/conversion_table.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(ConversionTable, EveryStoredValueGivesItsResultThroughTheLibmdbReader) {
  for (const StoredConversion& row : kStoredConversions) {
    SCOPED_TRACE(std::string(row.Fixture) + " IfIndex " + std::to_string(row.IfIndex) + ": " + row.Column + " " +
                 KindName(row.Kind) + " " + (row.Stored != nullptr ? row.Stored : "Null"));
    RunContext context;
    RunArguments arguments{FixturePath(row.Fixture), "linkDown", row.RecNo, row.IfIndex};
    try {
      InterfaceRecord record = LookupInterface(arguments, context, CreateReportDatabase);
      ASSERT_NE(row.Result, nullptr) << "no failure";
      EXPECT_EQ(ResultOf(record, row.Column), row.Result);
    } catch (const RunFailure& failure) {
      ASSERT_NE(row.Failure, nullptr) << failure.what();
      EXPECT_NE(std::string(failure.what()).find(row.Failure), std::string::npos) << failure.what();
    }
  }
}

}  // namespace
}  // namespace vorbaxen::testing
