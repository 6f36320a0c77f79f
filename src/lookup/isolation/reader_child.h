#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "lookup/isolation/isolated_report_database.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

// Serves the requests that come over the channel, one reply for each, until
// the channel closes or a message does not keep to the protocol. Every
// failure of the reader becomes a failed reply. inside_confinement, when
// given, runs right after the reader has confined itself, as code inside
// libmdb would: the tests make the reader misbehave there.
void ServeReaderRequests(const platform::Descriptor& channel, const ReaderOptions& options,
                         const std::function<void()>& inside_confinement = {});

// A size as the failure texts give it: in MiB when it is a whole number of
// them, else in KiB.
std::string MemorySizeText(std::size_t bytes);

}  // namespace vorbaxen
