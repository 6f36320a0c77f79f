#pragma once

namespace vorbaxen {

// Placeholder until the agent lands.
class SnmpAgent {};

}  // namespace vorbaxen
