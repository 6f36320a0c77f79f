// The permissions of a log that AppendToFile creates, under the file-creation
// masks a monitor's daemon or an administrator's shell may have; what it
// refuses to append to, and the append that never creates.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/run_failure.h"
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

// A second name of the log is refused as a symbolic link is: the run must
// not append to whatever file that name also stands for, nor count it as the
// log. Both names keep what they held.
TEST(AppendToFileLinks, AFileWithASecondNameIsNeitherPresentNorWritten) {
  struct Case {
    const char* title;
    std::function<void(const std::string& path, std::string_view bytes)> append;
  };
  const Case cases[] = {
      {"may create", [](const std::string& path, std::string_view bytes) {
         platform::AppendToFile(path, bytes, NewFileAccess::OwnerAndGroupWrite);
       }},
      {"existing only", [](const std::string& path, std::string_view bytes) {
         platform::AppendToExistingFile(path, bytes);
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    TempDir dir;
    std::string victim = dir / "victim";
    std::string path = dir / "debug2me.txt";
    testing::WriteFile(victim, "kept\n");
    ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
    EXPECT_FALSE(platform::IsOrdinaryFile(path));
    EXPECT_THROW(row.append(path, "block\r\n"), RunFailure);
    EXPECT_EQ(testing::ReadFile(victim), "kept\n");
    // With the other name gone the file is the log's own again.
    ASSERT_EQ(unlink(victim.c_str()), 0);
    EXPECT_TRUE(platform::IsOrdinaryFile(path));
    row.append(path, "block\r\n");
    EXPECT_EQ(testing::ReadFile(path), "kept\nblock\r\n");
  }
}

TEST(AppendToExistingFile, AppendsToAFileThatIsThereAndNeverMakesOne) {
  ScopedUmask mask(0022);
  TempDir dir;
  std::string path = dir / "debug2me.txt";
  EXPECT_FALSE(platform::AppendToExistingFile(path, "block\r\n"));
  EXPECT_FALSE(testing::FileExists(path));
  testing::WriteFile(path, "first\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_TRUE(platform::AppendToExistingFile(path, "second\r\n"));
  EXPECT_EQ(testing::ReadFile(path), "first\r\nsecond\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);
}

}  // namespace
}  // namespace vorbaxen
