#pragma once

#include <cstddef>
#include <string>

#include "lookup/isolation/isolated_report_database.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

// Serves the requests that come over the channel, one reply for each, until
// the channel closes or a message does not keep to the protocol. Every
// failure of the reader becomes a failed reply.
void ServeReaderRequests(const platform::Descriptor& channel, const ReaderOptions& options);

// A size as the failure texts give it: in MiB when it is a whole number of
// them, else in KiB.
std::string MemorySizeText(std::size_t bytes);

}  // namespace vorbaxen
