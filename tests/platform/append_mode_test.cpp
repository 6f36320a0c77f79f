// The permissions of a log that AppendToFile creates, under the file-creation
// masks a monitor's daemon or an administrator's shell may have.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using platform::NewFileAccess;
using testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Restores the mask of the test process whatever the case does.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

struct ModeCase {
  const char* title;
  mode_t mask;
  NewFileAccess access;
  mode_t expected;
};

TEST(AppendToFileMode, ANewFileGetsTheModeOfItsAccessWhateverTheMask) {
  const ModeCase cases[] = {
      // Beside the program: the mask applies, and others never write.
      {"own log, umask 000", 0000, NewFileAccess::OwnerWrites, 0644},
      {"own log, umask 022", 0022, NewFileAccess::OwnerWrites, 0644},
      {"own log, umask 077", 0077, NewFileAccess::OwnerWrites, 0600},
      {"own log, umask 002", 0002, NewFileAccess::OwnerWrites, 0644},
      // The shared log: the group may always append, others never see it.
      {"shared log, umask 000", 0000, NewFileAccess::OwnerAndGroupWrite, 0660},
      {"shared log, umask 022", 0022, NewFileAccess::OwnerAndGroupWrite, 0660},
      {"shared log, umask 077", 0077, NewFileAccess::OwnerAndGroupWrite, 0660},
      {"shared log, umask 027", 0027, NewFileAccess::OwnerAndGroupWrite, 0660},
  };
  for (const ModeCase& row : cases) {
    SCOPED_TRACE(row.title);
    TempDir dir;
    std::string path = dir / "debug2me.txt";
    {
      ScopedUmask mask(row.mask);
      platform::AppendToFile(path, "block\r\n", row.access);
    }
    EXPECT_EQ(ModeOf(path), row.expected);
    EXPECT_EQ(testing::ReadFile(path), "block\r\n");
  }
}

TEST(AppendToFileMode, AFileThatExistsKeepsItsModeAndGetsTheBlockAppended) {
  // The administrator's choice stands: only a file this call made is changed.
  for (NewFileAccess access : {NewFileAccess::OwnerWrites, NewFileAccess::OwnerAndGroupWrite}) {
    TempDir dir;
    std::string path = dir / "debug2me.txt";
    testing::WriteFile(path, "first\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ScopedUmask mask(0000);
    platform::AppendToFile(path, "second\r\n", access);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(testing::ReadFile(path), "first\r\nsecond\r\n");
  }
}

TEST(AppendToFileMode, ANewFileInASetGroupIdDirectoryTakesTheDirectorysGroup) {
  // The group comes from the directory, as the package's log directory gives
  // it; the program sets no owner or group itself.
  TempDir dir;
  // Root hands the directory to a group it is not in, so that the file's
  // group can only have come from the directory.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path().c_str(), static_cast<uid_t>(-1), 65534), 0);
  }
  struct stat directory {};
  ASSERT_EQ(stat(dir.path().c_str(), &directory), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 02770), 0);
  ScopedUmask mask(0022);
  std::string path = dir / "debug2me.txt";
  platform::AppendToFile(path, "block\r\n", NewFileAccess::OwnerAndGroupWrite);
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_gid, directory.st_gid);
  EXPECT_EQ(file.st_mode & 07777, 0660u);
}

}  // namespace
}  // namespace vorbaxen
