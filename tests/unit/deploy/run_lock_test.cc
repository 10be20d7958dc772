// Where the run lock goes: the account's private runtime folder, else
// /run/user/<uid>, else root's /run; else the line that says what to do.
#include "deploy/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace marvik::deploy {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh tree with one folder that qualifies as a runtime folder, one that stands
// in for the account's folder, and several that fail in one respect: open to the group, a link, a
// plain file.
class RunLockPathTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern holds
    // the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "marvik-lock.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // As logind makes them: the account's own, closed to everyone else.
    for (const char* folder : {"/private", "/user"}) {
      ASSERT_EQ(::mkdir((dir_ + folder).c_str(), 0700), 0);
    }
    ASSERT_EQ(::mkdir((dir_ + "/open").c_str(), 0700), 0);
    // The umask can take bits away from the mode given to mkdir. Setting 0750 with chmod makes
    // sure that the group bits are really there, which is what disqualifies this folder.
    ASSERT_EQ(::chmod((dir_ + "/open").c_str(), 0750), 0);
    std::ofstream(dir_ + "/file") << "x";
    fs::create_directory_symlink(dir_ + "/private", dir_ + "/link");
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed removal cannot end the test from
    // its teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string dir_;
  const log::Logger quiet_{log::Level::Error, ""};
};

TEST_F(RunLockPathTest, ThePrivateRuntimeFolderFirstThenTheAccountsFolder) {
  const uid_t me = ::geteuid();
  const std::string user = dir_ + "/user";
  struct Row {
    std::string runtimeDir;
    uid_t euid;
    std::string want;
  };
  // The rows after the third each break one condition: closed mode, not a link, a folder,
  // existing, an absolute path, owned by the account. The last keeps the folder and claims another
  // uid, me + 1, so no second account is needed.
  const Row rows[] = {
      {dir_ + "/private", me, dir_ + "/private/marvik.lock"},
      {"", me, user + "/marvik.lock"},
      {user, me, user + "/marvik.lock"},
      // Not a private folder of the account: passed over.
      {dir_ + "/open", me, user + "/marvik.lock"},
      {dir_ + "/link", me, user + "/marvik.lock"},
      {dir_ + "/file", me, user + "/marvik.lock"},
      {dir_ + "/missing", me, user + "/marvik.lock"},
      {"private", me, user + "/marvik.lock"},
      {dir_ + "/private", me + 1, user + "/marvik.lock"},
  };
  for (const Row& row : rows) {
    const base::Expected<std::string> path = RunLockPath({row.runtimeDir, user, row.euid}, quiet_);
    ASSERT_TRUE(path.ok()) << row.runtimeDir << ": " << path.error();
    EXPECT_EQ(*path, row.want) << row.runtimeDir;
  }
}

TEST_F(RunLockPathTest, WithoutEitherFolderRootUsesRunAndAnyoneElseIsToldWhatToDo) {
  const std::string gone = dir_ + "/run/user/4242";
  // The uid is passed in and not read from the process, so the branch for root can be tested from
  // an ordinary account. RunLockPath gives back a path here; the test takes no lock in /run.
  const base::Expected<std::string> root = RunLockPath({"", gone, 0}, quiet_);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(*root, "/run/marvik.lock");

  // Both errors end in this text and differ in what they say about XDG_RUNTIME_DIR. The number for
  // loginctl is the uid passed in, 4242, which also ends the missing folder's path.
  const std::string todo =
      " and " + gone +
      " does not exist. Set XDG_RUNTIME_DIR to a private folder of the account (mode 0700), log "
      "in as the account, or enable lingering for it (as root: loginctl enable-linger 4242)";
  const base::Expected<std::string> unset = RunLockPath({"", gone, 4242}, quiet_);
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(),
            "Failed to take the run lock: this account has no runtime folder: XDG_RUNTIME_DIR is "
            "not set" +
                todo);
  // The folder this test made is its own, not the account's 4242.
  const base::Expected<std::string> other = RunLockPath({dir_ + "/private", gone, 4242}, quiet_);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(),
            "Failed to take the run lock: this account has no runtime folder: XDG_RUNTIME_DIR " +
                dir_ + "/private is not a private folder of this account (owned by uid " +
                std::to_string(::geteuid()) + ")" + todo);
}

}  // namespace
}  // namespace marvik::deploy
