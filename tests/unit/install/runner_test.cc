#include "install/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace marvik::install {
namespace {

namespace fs = std::filesystem;

// Scripts run in a temporary folder of the test's own, set as TMPDIR.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmpdir_ = old;
    hadTmpdir_ = old != nullptr;
    dir_ = fs::temp_directory_path() / ("marvik-runner-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }
  // What stands in the temporary folder, as paths below it.
  std::vector<std::string> Left() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      left.push_back(fs::relative(entry.path(), dir_).string());
    }
    return left;
  }

  fs::path dir_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
  const log::Logger logger_{log::Level::Error, ""};
};

TEST_F(RunnerTest, ASucceedingScriptLeavesNothingBehind) {
  const base::Status status = TestPodman("exit 0\n", logger_);
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_F(RunnerTest, AFailingScriptGivesItsExitStatusAndStaysForInspection) {
  const base::Status status = TestPodman("exit 3\n", logger_);
  EXPECT_EQ(status.error(), "exit status 3");
  const std::vector<std::string> left = Left();
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(left[0].rfind("marvik-", 0), 0U) << left[0];
}

TEST_F(RunnerTest, AMissingTemporaryFolderGivesTheFailedMkdir) {
  const std::string missing = (dir_ / "missing").string();
  ::setenv("TMPDIR", missing.c_str(), 1);
  EXPECT_EQ(TestPodman("exit 0\n", logger_).error(),
            "mkdir " + missing + "/marvik-XXXXXX: no such file or directory");
}

}  // namespace
}  // namespace marvik::install
