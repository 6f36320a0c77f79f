// Mutated database files through the project's own reader of the file's
// structures, in this process: the input is written to a file of its own,
// opened as a JetFile, and its catalog, the definition of every table the
// catalog names and every row of each are read and taken apart.
//
// What must hold for every input: each step returns or raises RunFailure,
// and never crashes, hangs or raises anything else; every field a row gives
// lies within its page.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_row.h"
#include "lookup/mdb/jet_table.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "jet_reader_fuzzer: %s\n", what.c_str());
  std::abort();
}

// The file every input is written to, made once for the process.
const std::string& InputPath() {
  static const std::string path = [] {
    char name[] = "/tmp/jet-reader-fuzz-XXXXXX";
    int descriptor = mkstemp(name);
    if (descriptor < 0) Fail("mkstemp failed");
    close(descriptor);
    return std::string(name);
  }();
  return path;
}

void ReadEverything(const std::string& path) {
  vorbaxen::JetFile file(path);
  vorbaxen::JetCatalog catalog(file);
  std::vector<vorbaxen::CrackedField> fields;
  for (const vorbaxen::CatalogEntry& entry : catalog.Entries()) {
    if (entry.Type != vorbaxen::kCatalogTable) continue;
    try {
      vorbaxen::JetTable table = vorbaxen::ReadTableDefinition(file, entry.DefinitionPage(), entry.Name);
      vorbaxen::ScanRows(file, table, [&](const vorbaxen::LocatedRow& row) {
        vorbaxen::CrackRow(table, file.Version(), *row.Page, row.Start, row.End, fields, "the row");
        for (const vorbaxen::CrackedField& field : fields) {
          if (!field.IsNull && field.Start + field.Size > row.Page->size()) Fail("a field beyond its page");
        }
        return true;
      });
    } catch (const vorbaxen::RunFailure&) {
      // One table's damage leaves the others to be read.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = InputPath();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Fail("the input file cannot be written");
  if (size > 0 && std::fwrite(data, 1, size, out) != size) Fail("the input file cannot be written");
  std::fclose(out);
  try {
    ReadEverything(path);
  } catch (const vorbaxen::RunFailure&) {
  } catch (const std::exception& error) {
    Fail(std::string("a failure outside the failure path: ") + error.what());
  }
  return 0;
}
