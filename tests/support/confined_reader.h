#pragma once

// A reader child that runs the tests' code right after it has confined
// itself, where the reader goes on to parse a damaged file; the rest of it
// serves the requests as the program's reader does.

#include <functional>
#include <utility>

#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/isolation_linux/reader_child.h"

namespace vorbaxen::testing {

inline ReaderBody RunningInsideConfinement(std::function<void()> code) {
  return [code = std::move(code)](const platform::Descriptor& channel, const ReaderOptions& options) {
    TEST_ServeReaderRequestsMisbehavingWhenConfined(channel, options, code);
  };
}

}  // namespace vorbaxen::testing
