// Made and run during the build: writes the confinement's program, as
// libseccomp exports it, into a header that child_confinement.cpp installs.
// The program depends on the run only in the child's own pid, which the
// child fills in; this finds the instructions that hold it by exporting the
// program for two pids and comparing the two. libseccomp shares a test that
// two calls make alike, so a pid equal to a constant the program already
// compares with (2 or 3, as the descriptors; a real pid in a new pid
// namespace) gives a program of another shape: those few are written out
// whole.
//
//   vorbaxen_make_confinement_program OUTPUT [--sanitizer-calls]

#include <seccomp.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "platform/linux/confinement_rules.h"

namespace {

using vorbaxen::platform::ConfinementSubject;
using vorbaxen::platform::ExportConfinementProgram;

// The child's end of its channel: the first descriptor after stderr.
constexpr int kChannelDescriptor = 3;

// Two pids that no other constant of the program resembles, below 2^31 so
// that the upper half of the compared argument stays zero in both.
constexpr pid_t kFirstMark = 0x3ade68b1;
constexpr pid_t kSecondMark = 0x0badcafe;

std::string Hex(unsigned value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", width, value);
  return text;
}

bool SameBut(const sock_filter& first, const sock_filter& second) {
  return first.code == second.code && first.jt == second.jt && first.jf == second.jf;
}

bool Same(const std::vector<sock_filter>& first, const std::vector<sock_filter>& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t index = 0; index < first.size(); ++index) {
    if (!SameBut(first[index], second[index]) || first[index].k != second[index].k) return false;
  }
  return true;
}

void WriteInstructions(std::ostream& header, const std::vector<sock_filter>& program,
                       const std::vector<std::size_t>& self_slots) {
  for (std::size_t index = 0; index < program.size(); ++index) {
    bool self_slot = std::find(self_slots.begin(), self_slots.end(), index) != self_slots.end();
    header << "    {" << Hex(program[index].code, 4) << ", " << unsigned{program[index].jt} << ", "
           << unsigned{program[index].jf} << ", " << Hex(self_slot ? 0U : program[index].k, 8) << "},\n";
  }
}

int Make(const std::string& output, bool sanitizer_calls) {
  ConfinementSubject subject{kChannelDescriptor, kFirstMark, sanitizer_calls};
  std::vector<sock_filter> first = ExportConfinementProgram(subject);
  subject.Self = kSecondMark;
  std::vector<sock_filter> second = ExportConfinementProgram(subject);
  if (first.size() != second.size()) {
    std::cerr << "the program's length depends on the pid (" << first.size() << " and " << second.size()
              << " instructions)\n";
    return 1;
  }
  std::vector<std::size_t> self_slots;
  for (std::size_t index = 0; index < first.size(); ++index) {
    if (first[index].k == second[index].k && SameBut(first[index], second[index])) continue;
    bool pid_compare = SameBut(first[index], second[index]) && first[index].code == (BPF_JMP | BPF_JEQ | BPF_K) &&
                       first[index].k == static_cast<unsigned>(kFirstMark) &&
                       second[index].k == static_cast<unsigned>(kSecondMark);
    if (!pid_compare) {
      std::cerr << "instruction " << index << " depends on the pid in a way only libseccomp can fill in\n";
      return 1;
    }
    self_slots.push_back(index);
  }
  if (self_slots.empty()) {
    std::cerr << "no instruction holds the pid: the program would let the child signal anyone\n";
    return 1;
  }
  if (first.size() > 0xffff) {
    std::cerr << "the program has more instructions than the kernel takes\n";
    return 1;
  }

  // The pids for which the general program filled in is not libseccomp's:
  // only a pid equal to a constant of the program can make a test alike.
  std::vector<std::pair<pid_t, std::vector<sock_filter>>> whole;
  for (const sock_filter& instruction : first) {
    if (instruction.k == 0 || instruction.k > static_cast<unsigned>(INT_MAX)) continue;
    auto candidate = static_cast<pid_t>(instruction.k);
    bool known = std::any_of(whole.begin(), whole.end(), [&](const auto& entry) { return entry.first == candidate; });
    if (known) continue;
    subject.Self = candidate;
    std::vector<sock_filter> exported = ExportConfinementProgram(subject);
    std::vector<sock_filter> filled = first;
    for (std::size_t slot : self_slots) filled[slot].k = instruction.k;
    if (!Same(exported, filled)) whole.emplace_back(candidate, std::move(exported));
  }

  const scmp_version* version = seccomp_version();
  std::ofstream header(output, std::ios::trunc);
  header << "#pragma once\n\n"
         << "// Made during the build by vorbaxen_make_confinement_program with libseccomp " << version->major << '.'
         << version->minor << '.' << version->micro << "\n// at API level " << vorbaxen::platform::kConfinementApiLevel
         << (sanitizer_calls ? ", with the sanitizers' calls" : "") << ". Not to be edited.\n\n"
         << "#include <linux/filter.h>\n\n#include <cstddef>\n\n"
         << "namespace vorbaxen::platform::prebuilt_confinement {\n\n"
         << "inline constexpr int kChannel = " << kChannelDescriptor << ";\n"
         << "inline constexpr bool kSanitizerCalls = " << (sanitizer_calls ? "true" : "false") << ";\n\n"
         << "// The instructions that compare an argument with the child's own pid.\n"
         << "inline constexpr std::size_t kSelfSlots[] = {";
  for (std::size_t index = 0; index < self_slots.size(); ++index) {
    header << (index == 0 ? "" : ", ") << self_slots[index];
  }
  header << "};\n\n"
         << "// {code, jt, jf, k}, with 0 where the child's pid goes.\n"
         << "inline constexpr sock_filter kProgram[] = {\n";
  WriteInstructions(header, first, self_slots);
  header << "};\n\n";
  for (const auto& [self, program] : whole) {
    header << "inline constexpr sock_filter kProgramFor" << self << "[] = {\n";
    WriteInstructions(header, program, {});
    header << "};\n\n";
  }
  header << "// The pids whose program is not kProgram filled in, each with its own.\n"
         << "struct WholeProgram {\n  int Self;\n  const sock_filter* Program;\n  std::size_t Size;\n};\n"
         << "inline constexpr WholeProgram kWholePrograms[] = {\n";
  for (const auto& entry : whole) {
    header << "    {" << entry.first << ", kProgramFor" << entry.first << ", " << entry.second.size() << "},\n";
  }
  if (whole.empty()) header << "    {0, kProgram, 0},\n";
  header << "};\n\n}  // namespace vorbaxen::platform::prebuilt_confinement\n";
  header.close();
  if (!header) {
    std::cerr << "cannot write " << output << "\n";
    std::remove(output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool sanitizer_calls = argc == 3 && std::strcmp(argv[2], "--sanitizer-calls") == 0;
  if (argc < 2 || argc > 3 || (argc == 3 && !sanitizer_calls)) {
    std::cerr << "usage: vorbaxen_make_confinement_program OUTPUT [--sanitizer-calls]\n";
    return 2;
  }
  try {
    return Make(argv[1], sanitizer_calls);
  } catch (const vorbaxen::RunFailure& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
  }
}
