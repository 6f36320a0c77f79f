// The report database over JetReader in the caller's process, which the
// Windows program reads with: the damaged files end the lookup with the
// descriptions that the Windows program is held to as well
// (common/damaged_files.h).

#include <gtest/gtest.h>

#include "common/damaged_files.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/mdb/jet_report_database.h"
#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(JetReportDatabase, EachDamagedFileEndsTheLookupWithItsDescription) {
  for (const DamagedFile& file : kDamagedFiles) {
    SCOPED_TRACE(file.Folder);
    RunContext context;
    RunArguments arguments{FixturePath(file.Folder), "linkDown", file.RecNo, file.IfIndex};
    std::string failure;
    try {
      LookupInterface(arguments, context, [] { return CreateJetReportDatabase(); });
    } catch (const RunFailure& raised) {
      failure = raised.what();
    }
    if (file.Description == nullptr) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_EQ(failure, DamageDescription(file, FixturePath(file.Folder) + "/Reports.mdb"));
    }
  }
}

}  // namespace
}  // namespace vorbaxen::testing
