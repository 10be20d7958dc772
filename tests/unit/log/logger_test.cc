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
    logger.StartFile();
    logger.Debug("d");
    logger.Info("i");
    logger.Error("e");
    EXPECT_EQ(Read(), std::regex_replace(want, std::regex("PATH"), path()));
  }
}

TEST_F(LogFile, FailWritesItsLineThenEndsTheRunWithStatusOne) {
  const Logger logger(Level::Error, path());
  logger.StartFile();
  try {
    logger.Fail("gone");
    FAIL() << "Fail returned";
  } catch (const base::ExitRequest& request) {
    EXPECT_EQ(request.status, 1);
  }
  EXPECT_EQ(Read(), "[ERROR]: gone\n");
}

TEST_F(LogFile, AnErrorsDetailsFollowItsLineAtErrorLevel) {
  const Logger logger(Level::Error, path());
  logger.StartFile();
  const base::Error error{"Failed to stop service web: exit status 1",
                          false,
                          {"Failed to connect to bus", "See the guide"}};
  logger.Error(error);
  try {
    logger.Fail(error);
    FAIL() << "Fail returned";
  } catch (const base::ExitRequest& request) {
    EXPECT_EQ(request.status, 1);
  }
  const std::string lines =
      "[ERROR]: Failed to stop service web: exit status 1\n[ERROR]: Failed to connect to bus\n"
      "[ERROR]: See the guide\n";
  EXPECT_EQ(Read(), lines + lines);
}

TEST_F(LogFile, FatalLineStaysOutOfTheLogFile) {
  const Logger logger(Level::Debug, path());
  logger.StartFile();
  EXPECT_THROW(logger.Fatal("bare"), base::ExitRequest);
  EXPECT_EQ(Read(), "[DEBUG]: Log file created at " + path() + "\n");
}

TEST_F(LogFile, LinesGoToTheFileOpenedAtTheStartWhateverHappensToItsPath) {
  const Logger logger(Level::Info, path());
  logger.StartFile();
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
  const Logger logger(Level::Debug, path());
  EXPECT_THROW(logger.StartFile(), base::ExitRequest);
  const Logger appending(Level::Debug, path());
  EXPECT_THROW(appending.Info("x"), base::ExitRequest);
  EXPECT_TRUE(fs::is_symlink(path()));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

}  // namespace
}  // namespace marvik::log
