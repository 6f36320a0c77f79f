#pragma once

#include <functional>

#include "lookup/isolation_linux/isolated_report_database.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

// Serves the requests that come over the channel, one reply for each, until
// the channel closes or a message does not keep to the protocol. Every
// failure of the reader becomes a failed reply.
void ServeReaderRequests(const platform::Descriptor& channel, const ReaderOptions& options);

// Extra for testing: serves as ServeReaderRequests does, and runs misbehave
// right after the reader has confined itself, where the reader goes on to
// parse the file: the tests make the reader misbehave there.
void TEST_ServeReaderRequestsMisbehavingWhenConfined(const platform::Descriptor& channel,
                                                     const ReaderOptions& options,
                                                     const std::function<void()>& misbehave);

}  // namespace vorbaxen
