#pragma once

// A reader child that runs the tests' code right after it has confined
// itself, where code inside libmdb would run on a damaged file; the rest of
// it serves the requests as the program's reader does.

#include <functional>
#include <utility>

#include "lookup/isolation/isolated_report_database.h"
#include "lookup/isolation/reader_child.h"

namespace vorbaxen::testing {

inline ReaderBody RunningInsideConfinement(std::function<void()> code) {
  return [code = std::move(code)](const platform::Descriptor& channel, const ReaderOptions& options) {
    ServeReaderRequests(channel, options, code);
  };
}

}  // namespace vorbaxen::testing
