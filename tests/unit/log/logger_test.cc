#include "log/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/errors.h"

namespace marvik::log {
namespace {

namespace fs = std::filesystem;

TEST(ParseLevel, OnlyTheExactTextsRaiseTheLevel) {
  const std::pair<const char*, Level> cases[] = {
      {"debug", Level::Debug}, {"info", Level::Info},   {"error", Level::Error},
      {"Debug", Level::Error}, {"INFO", Level::Error},  {"warn", Level::Error},
      {"", Level::Error},      {"info ", Level::Error},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseLevel(text), want) << text;
}

TEST(Timestamp, DateThenTime) {
  EXPECT_TRUE(std::regex_match(
      Timestamp(), std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("marvik-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read() const {
    std::ifstream in(path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path() const { return (dir_ / "sub" / "marvik.log").string(); }

  fs::path dir_;
};

TEST_F(LogFile, KeepsTheLinesTheLevelShowsWithoutTimestamps) {
  const std::pair<Level, const char*> cases[] = {
      {Level::Error, "[ERROR]: e\n"},
      {Level::Info, "[INFO]: i\n[ERROR]: e\n"},
      {Level::Debug, "[DEBUG]: Log file created at PATH\n[DEBUG]: d\n[INFO]: i\n[ERROR]: e\n"},
  };
  for (const auto& [level, want] : cases) {
    const Logger logger(level, path());
    ASSERT_TRUE(logger.StartFile().ok());
    logger.Debug("d");
    logger.Info("i");
    logger.Error("e");
    EXPECT_EQ(Read(), std::regex_replace(want, std::regex("PATH"), path()));
  }
}

TEST_F(LogFile, AnErrorsDetailsFollowItsLineAtErrorLevel) {
  const Logger logger(Level::Error, path());
  ASSERT_TRUE(logger.StartFile().ok());
  const base::Error error{"Failed to stop service web: exit status 1",
                          false,
                          {"Failed to connect to bus", "See the guide"}};
  logger.Error(error);
  EXPECT_EQ(
      Read(),
      "[ERROR]: Failed to stop service web: exit status 1\n[ERROR]: Failed to connect to bus\n"
      "[ERROR]: See the guide\n");
}

TEST_F(LogFile, ABareLineStaysOutOfTheLogFile) {
  const Logger logger(Level::Debug, path());
  ASSERT_TRUE(logger.StartFile().ok());
  logger.Note("bare");
  EXPECT_EQ(Read(), "[DEBUG]: Log file created at " + path() + "\n");
}

TEST_F(LogFile, LinesGoToTheFileOpenedAtTheStartWhateverHappensToItsPath) {
  const Logger logger(Level::Info, path());
  ASSERT_TRUE(logger.StartFile().ok());
  logger.Info("first");
  const fs::path moved = dir_ / "moved.log";
  const fs::path elsewhere = dir_ / "elsewhere.log";
  fs::rename(path(), moved);
  fs::create_symlink(elsewhere, path());
  logger.Info("second");
  std::ifstream in(moved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[INFO]: first\n[INFO]: second\n");
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(LogFile, ALinkAtThePathIsRefusedAndItsTargetLeftAlone) {
  fs::create_directories(dir_ / "sub");
  const fs::path target = dir_ / "target.log";
  { std::ofstream(target) << "kept\n"; }
  fs::create_symlink(target, path());
  const std::string unfit = path() + " is a symbolic link, not a regular file";
  const Logger logger(Level::Debug, path());
  const base::Status started = logger.StartFile();
  EXPECT_EQ(started.error(), "Failed to create log file: " + unfit);
  // Refused once, the path is not tried again: a line goes to the console only.
  logger.Info("console only");
  const Logger opening(Level::Debug, path());
  EXPECT_EQ(opening.OpenFile().error(), "Failed to open log file: " + unfit);
  // Where no duty opened the file first, the line that would open it says
  // why on the console and the lines go on there alone.
  const Logger appending(Level::Debug, path());
  testing::internal::CaptureStderr();
  appending.Info("x");
  appending.Info("y");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[ERROR]: Failed to open log file: " + unfit), std::string::npos) << said;
  EXPECT_EQ(said.find("Failed to open", said.find(unfit) + 1), std::string::npos) << said;
  EXPECT_NE(said.find("[INFO]: y"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_symlink(path()));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

TEST_F(LogFile, StartAndOpenReportWhatKeepsTheFileFromBeingMade) {
  // A plain file where the folder should be.
  { std::ofstream(dir_.string()) << "not a folder\n"; }
  const Logger logger(Level::Debug, path());
  const base::Status started = logger.StartFile();
  EXPECT_EQ(started.error(), "Failed to create directories for log file: mkdir " + dir_.string() +
                                 ": not a directory");
  fs::remove(dir_);
  // No log file configured: nothing to start or open.
  const Logger none(Level::Debug, "");
  EXPECT_TRUE(none.StartFile().ok());
  EXPECT_TRUE(none.OpenFile().ok());
  // An existing file is appended to.
  fs::create_directories(dir_ / "sub");
  { std::ofstream(path()) << "before\n"; }
  const Logger appending(Level::Info, path());
  ASSERT_TRUE(appending.OpenFile().ok());
  appending.Info("after");
  EXPECT_EQ(Read(), "before\n[INFO]: after\n");
}

}  // namespace
}  // namespace marvik::log
