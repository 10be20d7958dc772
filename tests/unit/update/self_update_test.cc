#include "update/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"

namespace marvik::update {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("marvik-update-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "served");
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "served" / "marvik") << "#!/bin/sh\necho NEW\n";
    std::ofstream(dir_ / "bin" / "marvik") << "OLD";
  }
  void TearDown() override { fs::remove_all(dir_); }

  base::RunResult RunUpdate(const std::string& checksumLine) {
    // The temporary stream closes at the end of this statement, so the checksum is on disk before
    // the shell starts.
    std::ofstream(dir_ / "served" / "marvik.sha256") << checksumLine;
    const std::string url = "file://" + (dir_ / "served" / "marvik").string();
    return base::Run("sh", {"-c", UpdateCommandLine({url, (dir_ / "bin" / "marvik").string(), ""})},
                     {base::ChildInput::Null, "", base::ChildOutput::Combined});
  }
  std::string Sha256Line(const std::string& name) {
    auto r = base::Run("sha256sum", {(dir_ / "served" / "marvik").string()},
                       {base::ChildInput::Null, "", base::ChildOutput::Combined});
    // Keeps just the 64 hex digits, so a correct hash can be paired with a wrong file name.
    return r.output.substr(0, 64) + "  " + name + "\n";
  }

  fs::path dir_;
};

TEST_F(UpdateLine, ReplacesTheFileWhenTheChecksumMatches) {
  base::RunResult r = RunUpdate(Sha256Line("marvik"));
  ASSERT_TRUE(r.ok()) << r.output;
  EXPECT_EQ(Slurp(dir_ / "bin" / "marvik"), "#!/bin/sh\necho NEW\n");
  // The served file is created without an execute bit, so the command itself has to set it.
  EXPECT_TRUE((fs::status(dir_ / "bin" / "marvik").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), {}), 1) << "no temporary left";
}

TEST_F(UpdateLine, LeavesTheInstalledFileOnAnyVerificationFailure) {
  const std::string cases[] = {
      std::string(64, '0') + "  marvik\n",  // wrong hash
      Sha256Line("other"),                  // no line for marvik
      Sha256Line("../bin/marvik"),          // points at another file
      "",                                   // empty checksum file
  };
  // Cases share one directory; each must leave "OLD" for the next.
  for (const auto& line : cases) {
    base::RunResult r = RunUpdate(line);
    EXPECT_FALSE(r.ok()) << line;
    EXPECT_EQ(Slurp(dir_ / "bin" / "marvik"), "OLD") << line;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), {}), 1) << line;
  }
}

TEST(ShellQuote, KeepsAnyTextOneWord) {
  for (const std::string text : {"plain", "it's", "$(touch /tmp/x) `x` \"q\"", "a b\nc"}) {
    // printf '%s' adds no newline and repeats per argument, so an unquoted "a b" would print "ab".
    auto r = base::Run("sh", {"-c", "printf '%s' " + ShellQuote(text)},
                       {base::ChildInput::Null, "", base::ChildOutput::Combined});
    EXPECT_EQ(r.output, text);
  }
}

}  // namespace
}  // namespace marvik::update
