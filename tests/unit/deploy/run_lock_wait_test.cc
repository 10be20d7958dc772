// The run lock at a path of the test's own: a second taker waits for the
// holder, names it, and gives up with its text; a path that is not a
// regular file of this account is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "deploy/run_lock.h"

namespace marvik::deploy {
namespace {

// A lock path and a log file in a folder of their own.
class RunLockWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::TempDir() + "run_lock_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    path_ = folder_ + "/marvik.lock";
    logFile_ = folder_ + "/marvik.log";
  }
  void TearDown() override {
    for (const char* name : {"marvik.lock", "marvik.log", "target"}) {
      (void)::unlink((folder_ + "/" + name).c_str());
      (void)::rmdir((folder_ + "/" + name).c_str());
    }
    (void)::rmdir(folder_.c_str());
  }

  std::string Read(const std::string& path) const {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }

  // The holder's text that a taker writes: "pid N (COMMAND), running since
  // DATE TIME", as a pattern.
  static std::string Holder(const std::string& command) {
    return "pid " + std::to_string(::getpid()) + " \\(" + command +
           "\\), running since [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  }

  std::string folder_, path_, logFile_;
};

TEST_F(RunLockWaitTest, ASecondTakerWaitsThenGivesUpNamingTheHolder) {
  const log::Logger logger(log::Level::Info, logFile_);
  ASSERT_TRUE(logger.StartFile().ok());
  base::Fd holder;
  ASSERT_TRUE(TakeRunLock(path_, 0, "marvik create --config a.yaml", logger, holder).ok());
  EXPECT_TRUE(std::regex_match(Read(path_), std::regex(Holder("marvik create --config a.yaml"))))
      << Read(path_);

  struct Case {
    const char* what;
    unsigned timeout;
    std::string log;  // a pattern
  };
  const Case cases[] = {
      {.what = "no wait at all", .timeout = 0, .log = ""},
      {.what = "one waiting line, then the end of the wait",
       .timeout = 2,
       .log = "\\[INFO\\]: Waiting up to 2 s for another marvik run to finish: " +
              Holder("marvik create --config a.yaml") + "\n"},
  };
  for (const Case& c : cases) {
    std::ofstream(logFile_, std::ios::trunc).flush();
    base::Fd second;
    const base::Status status =
        TakeRunLock(path_, c.timeout, "marvik delete pod shop", logger, second);
    ASSERT_FALSE(status) << c.what;
    EXPECT_TRUE(std::regex_match(
        status.error(), std::regex("Another marvik run holds the lock " + path_ + ": " +
                                   Holder("marvik create --config a.yaml") + "; gave up after " +
                                   std::to_string(c.timeout) + " s")))
        << c.what << ": " << status.error();
    EXPECT_TRUE(std::regex_match(Read(logFile_), std::regex(c.log)))
        << c.what << ": " << Read(logFile_);
  }

  // Once the holder is gone, the next taker holds it and names itself.
  holder.reset();
  base::Fd next;
  ASSERT_TRUE(TakeRunLock(path_, 0, "marvik delete pod shop", logger, next).ok());
  EXPECT_TRUE(std::regex_match(Read(path_), std::regex(Holder("marvik delete pod shop"))))
      << Read(path_);
}

TEST_F(RunLockWaitTest, OnlyARegularFileOfThisAccountIsALock) {
  struct Case {
    const char* what;
    // Puts it at the lock's path, FOLDER/marvik.lock.
    void (*make)(const std::string& folder);
    std::string error;  // "PATH" stands for the lock's path
  };
  const Case cases[] = {
      {.what = "a link, even to a file of this account",
       .make =
           [](const std::string& folder) {
             std::ofstream(folder + "/target").flush();
             ASSERT_EQ(::symlink("target", (folder + "/marvik.lock").c_str()), 0);
           },
       .error = "Failed to take the run lock: open PATH: too many levels of symbolic links"},
      {.what = "a folder",
       .make =
           [](const std::string& folder) {
             ASSERT_EQ(::mkdir((folder + "/marvik.lock").c_str(), 0700), 0);
           },
       .error = "Failed to take the run lock: open PATH: is a directory"},
      {.what = "a named pipe",
       .make =
           [](const std::string& folder) {
             ASSERT_EQ(::mkfifo((folder + "/marvik.lock").c_str(), 0600), 0);
           },
       .error = "Failed to take the run lock: PATH is not a regular file of this account"},
  };
  const log::Logger logger(log::Level::Error, "");
  for (const Case& c : cases) {
    c.make(folder_);
    base::Fd lock;
    const base::Status status =
        TakeRunLock(path_, 0, "marvik create --config a.yaml", logger, lock);
    std::string error = c.error;
    error.replace(error.find("PATH"), 4, path_);
    EXPECT_EQ(status ? "" : status.error(), error) << c.what;
    (void)::unlink(path_.c_str());
    (void)::rmdir(path_.c_str());
  }
}

}  // namespace
}  // namespace marvik::deploy
