/*
 * Finds a benchmark database by name and returns a directory that holds it ready to read. A plain
 * database is used where it lies. For a compressed one, the source's path, size and modification
 * time form a stamp, which is compared with the one saved beside the last unpacked copy: on a
 * match that copy is reused, otherwise the source is unpacked again. Data and stamp are each
 * written under a temporary name and then renamed, the data first.
 */
#include "bench_data.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorbaxen::bench {

namespace {

namespace fs = std::filesystem;

std::runtime_error SystemError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// What identifies the compressed file's content well enough to reuse an
// unpacked copy: its size and modification time.
std::string SourceStamp(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw SystemError("cannot stat", path);
  }
  std::ostringstream stamp;
  // The nanoseconds are not padded, so 5 ns past second 100 reads 100.5. That is enough, because
  // the stamp is only compared for equality and never read back as a time.
  stamp << path << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec;
  return stamp.str();
}

// A file that cannot be opened gives an empty string, not an error, so a missing stamp simply
// fails the comparison in UnpackedDirectory.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uintmax_t SizeOr(const std::string& path, std::uintmax_t fallback) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? fallback : size;
}

void Gunzip(const std::string& from, const std::string& to) {
  gzFile in = gzopen(from.c_str(), "rb");
  if (in == nullptr) {
    throw SystemError("cannot open", from);
  }
  gzbuffer(in, 1 << 20);
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) {
    gzclose(in);
    throw SystemError("cannot create", to);
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const int got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      int code = 0;
      // Copied into a string before gzclose, which frees the text that gzerror points to.
      const std::string message = gzerror(in, &code);
      gzclose(in);
      std::fclose(out);
      throw std::runtime_error("cannot unpack " + from + ": " + message);
    }
    if (got == 0) {
      break;
    }
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got)) {
      gzclose(in);
      std::fclose(out);
      throw SystemError("cannot write", to);
    }
  }
  gzclose(in);
  // fclose writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(out) != 0) {
    throw SystemError("cannot write", to);
  }
}

std::string DataRoot() {
  if (const char* chosen = std::getenv("VORBAXEN_BENCH_DATA"); chosen != nullptr && *chosen != '\0') {
    return chosen;
  }
  return VORBAXEN_BENCH_DATA_DIR;
}

}  // namespace

const std::vector<BenchDatabase>& BenchDatabases() {
  // Built on the first call and kept until the program ends, so FindBenchDatabase can return a
  // reference into it.
  static const std::vector<BenchDatabase> databases = {
      // RecNo 2000 / IfIndex 50 is the last row inserted: a scan reads the
      // whole table before it finds it.
      {"big-plain", VORBAXEN_SOURCE_DIR "/bench/data/big-plain/Reports.mdb.gz", "", 2000, 50},
      {"big-indexed", VORBAXEN_SOURCE_DIR "/tests/fixtures/big-indexed/Reports.mdb.gz", "", 2000, 50},
      {"huge-indexed", VORBAXEN_SOURCE_DIR "/bench/data/huge-indexed/Reports.mdb.gz", "", 20000, 50},
      {"sample", "", VORBAXEN_SOURCE_DIR "/examples/sample/Reports.mdb", 12, 3},
  };
  return databases;
}

const BenchDatabase& FindBenchDatabase(const std::string& name) {
  for (const BenchDatabase& database : BenchDatabases()) {
    if (database.Name == name) {
      return database;
    }
  }
  throw std::runtime_error("no benchmark database named " + name);
}

std::string UnpackedDirectory(const BenchDatabase& database) {
  if (database.Compressed.empty()) {
    return fs::path(database.Plain).parent_path().string();
  }
  const fs::path directory = fs::path(DataRoot()) / database.Name;
  const fs::path file = directory / "Reports.mdb";
  const fs::path stamp_file = directory / "Reports.mdb.stamp";
  const std::string stamp = SourceStamp(database.Compressed);
  // The stamp holds the source's identity and the size the unpacked file had;
  // a copy that was cut short or changed since is unpacked again.
  const std::string current = ReadSmallFile(stamp_file.string());
  const std::uintmax_t size = SizeOr(file.string(), 0);
  // With the stamp "x.gz 10 100.5" and an unpacked size of 4096, the saved text must be "x.gz 10
  // 100.5 4096" and a newline. Size 0 stands for a missing file as well as an empty one, and both
  // lead to unpacking.
  if (size != 0 && current == stamp + ' ' + std::to_string(size) + '\n') {
    return directory.string();
  }
  fs::create_directories(directory);
  // Unpacked beside the target and renamed, so that a reader running at the
  // same moment never sees half a file.
  const fs::path partial = directory / ("Reports.mdb.partial." + std::to_string(getpid()));
  Gunzip(database.Compressed, partial.string());
  fs::rename(partial, file);
  const std::uintmax_t unpacked_size = fs::file_size(file);
  const fs::path stamp_partial = directory / ("Reports.mdb.stamp." + std::to_string(getpid()));
  {
    std::ofstream out(stamp_partial);
    out << stamp << ' ' << unpacked_size << '\n';
    if (!out) {
      throw std::runtime_error("cannot write " + stamp_partial.string());
    }
  }
  // The new stamp goes in after the data file, so it never describes a copy that is not there yet.
  fs::rename(stamp_partial, stamp_file);
  return directory.string();
}

}  // namespace vorbaxen::bench
