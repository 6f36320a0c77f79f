#include "lookup/mdb_index_seek.h"

namespace vorbaxen {

// Placeholder until the index reader lands: always scan.
std::optional<std::vector<RowPointer>> SeekVlanRows(MdbTableDef*, std::int32_t, std::int32_t) { return std::nullopt; }

}  // namespace vorbaxen
