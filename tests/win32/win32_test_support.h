#pragma once

// Helpers of the tests of the Windows build, beside the shared ones of
// common/: files with attributes, the real program started with a raw
// command line, and a UDP listener on loopback through Winsock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "platform/win32/windows_support.h"

namespace vorbaxen::testing {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// A path of the build tree as the Windows program sees it: under wine a
// POSIX path becomes one on drive Z:.
std::string NativePath(const std::string& path);

void SetAttributes(const std::string& path, DWORD attributes);
bool Exists(const std::string& path);

// The folder of a fixture database (tests/fixtures/<name>, copied into the
// build tree), as the Windows program sees it.
std::string FixturePath(const std::string& name);

// Whether this build reads the database through ADO (the stand-in of the
// tests serves its rows), not with the program's own reader of the file.
bool ReadsThroughAdo();

// The directory a run is given for a row of common/row_traps.h: its fixture's
// folder, or, in the ADO build, a name that only the stand-in's rows answer.
struct RowTrap;
std::string RowDirectory(const RowTrap& row);

// Copies the real program into the directory, so that its log goes there.
std::string InstallBinary(const TempDir& dir);

struct ProgramResult {
  DWORD exit_status = 0;
  bool timed_out = false;
};

// Standard handles handed over to a started program, as a monitoring agent
// hands its plugins pipes; null for a stream the program does not get.
struct StandardHandles {
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// A started program; ended at the end if it still runs.
class StartedProgram {
 public:
  // The command line is handed over exactly as given, program name and all.
  // With handles, the program gets those and no console of its own or of
  // this process; without, it gets what Windows gives a program by default.
  StartedProgram(const std::string& program, const std::wstring& command_line,
                 const StandardHandles* handles = nullptr);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  DWORD process_id() const { return process_id_; }
  // The program's top-level window of that class, once it exists.
  HWND WaitForWindow(const wchar_t* window_class, std::chrono::milliseconds timeout);
  ProgramResult Wait(std::chrono::milliseconds timeout);

 private:
  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
};

// Runs the program with the argument text after its quoted name.
ProgramResult RunProgram(const std::string& program, const std::wstring& argument_text,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// What a program wrote through pipes, as its standard output and error.
struct CapturedProgram {
  ProgramResult ended;
  std::string out;
  std::string err;
};

// Runs the program with the argument text after its quoted name, its
// standard output and error each a pipe read to its end.
CapturedProgram RunProgramThroughPipes(const std::string& program, const std::wstring& argument_text);

// Runs it with no standard handles and no console to find.
ProgramResult RunProgramWithoutHandles(const std::string& program, const std::wstring& argument_text);

}  // namespace vorbaxen::testing
