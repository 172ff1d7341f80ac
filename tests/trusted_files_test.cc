// The one rule for the files of a register: the user's own or root's, and not
// writable by others; group write allowed.
#include "register/trusted_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

// Only mode and owner are filled in, so the rule is tried on owners and modes that an ordinary
// user could not give a real file.
TEST(TrustedFiles, AFileIsTheUsersOrRootsAndNotWritableByOthers) {
  const uid_t user = ::geteuid();
  // This must be neither the user nor root. Root takes 65534, and user 1000 takes 1001.
  const uid_t other = user == 0 ? 65534 : user + 1;
  const struct {
    mode_t mode;
    uid_t owner;
    std::string reason;  // empty: trusted
  } cases[] = {
      {0600, user, ""},
      {0644, user, ""},
      {0660, user, ""},  // an office group shares it
      {0664, 0, ""},
      {0400, 0, ""},
      {0602, user, "journal.txt is writable by other users"},
      {0666, 0, "journal.txt is writable by other users"},
      {0600, other, "journal.txt belongs to another user"},
      {0666, other, "journal.txt belongs to another user"},
  };
  for (const auto& c : cases) {
    FileInfo info;
    info.mode = c.mode;
    info.owner = c.owner;
    const Status s = checkOwnFile("journal.txt", info);
    // A passing check counts as an empty reason, so one comparison covers both outcomes. The 0666
    // case of another owner breaks both rules and pins which reason wins: the owner's.
    EXPECT_EQ(s.ok() ? "" : s.reason(), c.reason) << std::oct << c.mode << std::dec << " owner " << c.owner;
  }
}

TEST(TrustedFiles, TheFolderAndItsNamesOnDisk) {
  TempFolder folder;
  PosixFileSystem fs(folder.path());
  EXPECT_TRUE(checkRegisterFolder(fs).ok());
  // The sticky bit in 01777 does not excuse the write bit for others.
  for (mode_t mode : {0702, 01777}) {
    ASSERT_EQ(::chmod(folder.path().c_str(), mode), 0);
    EXPECT_EQ(checkRegisterFolder(fs).reason(), "the register's folder is writable by other users") << std::oct << mode;
  }
  ASSERT_EQ(::chmod(folder.path().c_str(), 0770), 0);
  EXPECT_TRUE(checkRegisterFolder(fs).ok());

  for (const char* name : {"temp.txt", "journal.txt", "history.txt", "database.conf"}) {
    writeFile(folder.file(name), "", 0666);
    // A mode given at creation is cut by the umask, 0666 to 0644 under 022, so chmod sets the
    // exact bits.
    ASSERT_EQ(::chmod(folder.file(name).c_str(), 0666), 0);
    EXPECT_EQ(checkRegisterFolder(fs).reason(), std::string(name) + " is writable by other users");
    // Mended before the next name is tried, because the check gives a single reason and this file
    // could hide the next one's.
    ASSERT_EQ(::chmod(folder.file(name).c_str(), 0660), 0);
    EXPECT_TRUE(checkRegisterFolder(fs).ok()) << name;
  }

  // The link itself is refused, although it leads to a directory.
  ASSERT_EQ(::symlink("/tmp", folder.file("backups").c_str()), 0);
  EXPECT_EQ(checkRegisterFolder(fs).reason(), "backups is a symbolic link");
  ASSERT_EQ(::unlink(folder.file("backups").c_str()), 0);
  writeFile(folder.file("backups"), "");
  EXPECT_EQ(checkRegisterFolder(fs).reason(), "backups: Not a directory");
  ASSERT_EQ(::unlink(folder.file("backups").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.file("backups").c_str(), 0707), 0);
  EXPECT_EQ(checkRegisterFolder(fs).reason(), "backups is writable by other users");
  ASSERT_EQ(::chmod(folder.file("backups").c_str(), 0700), 0);
  EXPECT_TRUE(checkRegisterFolder(fs).ok());
  // Giving a folder to another user takes root, so other users skip this step. The mode is still
  // 0700, which leaves the owner as the sole fault.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.file("backups").c_str(), 65534, 65534), 0);
    EXPECT_EQ(checkRegisterFolder(fs).reason(), "backups belongs to another user");
  }
}

}  // namespace
}  // namespace quorvan::testing
