// --check of the Windows program on the real fixture databases, read with the
// program's own reader, its output read through pipes as an agent reads a
// plugin's; and the receiver on 127.0.0.1:162, which Windows tells from its
// table of UDP listeners. The test runs in a network of its own
// (in_private_network.sh starts it), where port 162 is its own.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <memory>
#include <optional>
#include <regex>

#include "common/damaged_files.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

// The check's output with its measured time as "S".
std::string Masked(const std::string& out) { return std::regex_replace(out, std::regex("seconds=[0-9.]+s"), "seconds=S"); }

// Follows the seconds=S;;;0 field directly, so it opens with a blank. The line break inside it
// ends the status line, and the receiver's own line comes after the failing rows' place in the
// order but before their text.
const std::string kOnTheLoopback = " receiver=1;;1:;0\nreceiver: a UDP socket is bound to 127.0.0.1:162\n";

// Rows that would fail and a table that cannot be read both end in status 2. The output is
// compared whole, so the unreadable tables must give their one line alone, without counts or
// receiver lines.
TEST(CheckWin32, EachFixtureGivesTheStatusAndTheLinesOfTheLinuxProgram) {
  struct Case {
    const char* fixture;
    DWORD status;
    std::string out;
  };
  const Case cases[] = {
      {"sample", 0,
       "VORBAXEN OK - 57 rows, each gives a trap | rows=57;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback},
      {"more-types", 2,
       "VORBAXEN CRITICAL - 2 of 15 rows would fail | rows=15;;;0 failing=2;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 9 (RecNo 600, IfIndex 9): stage 2, SQL Error, VlanID value 32767.5 rounds to 32768, which is outside the range -32768 to 32767 (overflow)\n"
       "row 15 (RecNo 600, IfIndex 15): stage 2, SQL Error, column IfSpeed is Null\n"},
      {"missing-key-column", 2, "VORBAXEN CRITICAL - table VLAN cannot be read: table VLAN has no column IfIndex\n"},
      {"no-vlan-table", 2, "VORBAXEN CRITICAL - table VLAN cannot be read: the database has no table VLAN\n"},
  };
  // Bound before the first run and held through the loop. Without it the sample case would end in
  // status 2 for lost traps instead of 0.
  UdpListener receiver(162);
  TempDir dir;
  std::string binary = InstallBinary(dir);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.fixture);
    CapturedProgram answer = RunProgramThroughPipes(binary, Wide("--check " + FixturePath(row.fixture)));
    // Leaves the whole test, not just this case, as a run cut off by the time limit has no answer
    // to compare.
    ASSERT_FALSE(answer.ended.timed_out);
    EXPECT_EQ(answer.ended.exit_status, row.status);
    EXPECT_EQ(Masked(answer.out), row.out);
    EXPECT_EQ(answer.err, "");
  }
  // Each program has ended by now, so no waiting is needed: a trap sent by any of the four checks
  // would make this fail.
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(0)));
  // A critical check reports through its output and status alone; the log that a failed sending
  // run leaves must not appear.
  EXPECT_FALSE(Exists(dir / "debug2me.txt"));
}

TEST(CheckWin32, ADamagedFileIsCriticalWithTheDescriptionOfLinux) {
  TempDir dir;
  std::string binary = InstallBinary(dir);
  for (const DamagedFile& file : kDamagedFiles) {
    const std::string folder = file.Folder;
    // Three folders of the shared table are run here. An entry added to kDamagedFiles is skipped
    // until its folder is named in this condition.
    if (folder != "corrupt/segv-rows" && folder != "corrupt/truncated" && folder != "corrupt/garbage") continue;
    SCOPED_TRACE(folder);
    CapturedProgram answer = RunProgramThroughPipes(binary, Wide("--check " + FixturePath(folder)));
    EXPECT_EQ(answer.ended.exit_status, 2u);
    EXPECT_EQ(answer.out, "VORBAXEN CRITICAL - table VLAN cannot be read: " +
                              DamageDescription(file, platform::JoinPath(FixturePath(folder), "Reports.mdb")) + "\n");
  }
}

// The same 57 rows with failing=0 give status 0 when a receiver is bound, so the status 2 here
// comes from receiver=0 falling below its range 1:.
TEST(CheckWin32, WithoutAReceiverEveryTrapWouldBeLost) {
  TempDir dir;
  std::string binary = InstallBinary(dir);
  CapturedProgram answer = RunProgramThroughPipes(binary, Wide("--check " + FixturePath("sample")));
  EXPECT_EQ(answer.ended.exit_status, 2u);
  EXPECT_EQ(Masked(answer.out),
            "VORBAXEN CRITICAL - nothing receives traps on 127.0.0.1:162: every trap would be lost | rows=57;;;0 "
            "failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0 receiver=0;;1:;0\n"
            "receiver: no UDP socket is bound to port 162 on 127.0.0.1 or on every address\n");
}

// A UDP socket of this process bound to the address at port 162.
class BoundSocket {
 public:
  // Winsock must be started before socket is called. A failure is kept in bound_ rather than
  // thrown, so callers check bound() before relying on the port.
  BoundSocket(int family, const sockaddr* address, int length) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    handle_ = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    bound_ = handle_ != INVALID_SOCKET && bind(handle_, address, length) == 0;
  }
  ~BoundSocket() {
    // Closing frees port 162, which the next bind in the same test needs.
    if (handle_ != INVALID_SOCKET) closesocket(handle_);
  }
  // A copy would close the same handle a second time.
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  bool bound() const { return bound_; }

 private:
  SOCKET handle_ = INVALID_SOCKET;
  bool bound_ = false;
};

// Takes the address in host byte order, as the INADDR_ constants are written; htonl and htons put
// address and port into network order.
std::unique_ptr<BoundSocket> BindIPv4(std::uint32_t address) {
  sockaddr_in place{};
  place.sin_family = AF_INET;
  place.sin_port = htons(162);
  place.sin_addr.s_addr = htonl(address);
  return std::make_unique<BoundSocket>(AF_INET, reinterpret_cast<const sockaddr*>(&place), sizeof place);
}

// The sockets live in separate scopes, so each finding sees one binding at a time.
TEST(CheckWin32, TheReceiversBindingIsReadFromTheTableOfUdpListeners) {
  EXPECT_EQ(platform::FindUdpPortBinding(162).Binding, platform::UdpPortBinding::Nothing);
  {
    std::unique_ptr<BoundSocket> loopback = BindIPv4(INADDR_LOOPBACK);
    ASSERT_TRUE(loopback->bound());
    EXPECT_EQ(platform::FindUdpPortBinding(162).Binding, platform::UdpPortBinding::Loopback);
    // The port must be matched too: a loopback listener on 162 says nothing about 163.
    EXPECT_EQ(platform::FindUdpPortBinding(163).Binding, platform::UdpPortBinding::Nothing);
  }
  {
    std::unique_ptr<BoundSocket> every = BindIPv4(INADDR_ANY);
    ASSERT_TRUE(every->bound());
    platform::UdpPortFinding finding = platform::FindUdpPortBinding(162);
    EXPECT_EQ(finding.Binding, platform::UdpPortBinding::EveryAddress) << finding.Reason;
  }
  // Both sockets are closed again, so an answer remembered from an earlier call would fail here.
  EXPECT_EQ(platform::FindUdpPortBinding(162).Binding, platform::UdpPortBinding::Nothing);
}

}  // namespace
}  // namespace vorbaxen::testing
