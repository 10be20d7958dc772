#include "base/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace marvik::base {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed again; PATH is put back as it was.
class ProcessFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "marvik-process.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
  }
  void TearDown() override {
    if (savedPath_)
      ::setenv("PATH", savedPath_->c_str(), 1);
    else
      ::unsetenv("PATH");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A small script; whether it may be started is up to mode.
  std::string WriteFile(const std::string& name, mode_t mode) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
  std::optional<std::string> savedPath_;
};

TEST(Run, CombinedOutputKeepsTheOrderWritten) {
  RunResult r = base::Run("sh", {"-c", "echo out1; echo err1 >&2; echo out2"},
                          {ChildInput::Null, "", ChildOutput::Combined});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, "out1\nerr1\nout2\n");
}

TEST(Run, SeparateOutputsDoNotBlockEachOther) {
  // More than a pipe buffer on both streams at once.
  RunResult r = base::Run("sh", {"-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2"},
                          {ChildInput::Null, "", ChildOutput::Separate});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, std::string(200000, '\0'));
  EXPECT_EQ(r.errorOutput, std::string(300000, '\0'));
}

TEST(Run, FeedsBytesToStandardInputExactly) {
  const std::string value = "p a$$'\"\\ss\x01\r\n\t";
  RunResult r = base::Run("cat", {}, {ChildInput::Bytes, value, ChildOutput::Combined});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, "p a$$'\"\\ss\x01\r\n\t");
}

TEST(Run, FeedsAndDrainsMoreThanAPipeHoldsAtOnce) {
  // cat writes back while we are still writing: both ends must be served.
  std::string value;
  for (int i = 0; i < 50000; ++i) value += "0123456789"[i % 10];
  value += value + value;
  RunResult r = base::Run("cat", {}, {ChildInput::Bytes, value, ChildOutput::Combined});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output.size(), 150000u);
  EXPECT_EQ(r.output, value);
}

TEST(Run, NullInputReadsEndOfFileAtOnce) {
  RunResult r =
      base::Run("sh", {"-c", "cat; echo done"}, {ChildInput::Null, "", ChildOutput::Combined});
  EXPECT_EQ(r.output, "done\n");
}

TEST(Run, ErrorTexts) {
  RunResult exited = base::Run("sh", {"-c", "exit 3"});
  EXPECT_TRUE(exited.started);
  EXPECT_EQ(exited.exitStatus, 3);
  EXPECT_EQ(exited.error, "exit status 3");
  EXPECT_EQ(base::Run("sh", {"-c", "kill -KILL $$"}).error, "signal: killed");
  EXPECT_EQ(base::Run("sh", {"-c", "kill -TERM $$"}).error, "signal: terminated");
  RunResult missing = base::Run("no-such-program-here", {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_TRUE(base::Run("true", {}).ok());
}

TEST_F(ProcessFiles, RunRefusesAFileThatIsNotExecutable) {
  const std::string path = WriteFile("plain", 0644);
  RunResult r = base::Run(path, {});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, "fork/exec " + dir_ + "/plain: permission denied");
}

TEST_F(ProcessFiles, ResolveFindsABareNameOnPath) {
  WriteFile("tool", 0755);
  ::setenv("PATH", ("/nonexistent-marvik:" + dir_).c_str(), 1);
  Expected<std::string> path = ResolveProgram("tool");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir_ + "/tool");
}

TEST_F(ProcessFiles, ResolveSkipsAFileOnPathThatIsNotExecutable) {
  WriteFile("tool", 0644);
  ::setenv("PATH", dir_.c_str(), 1);
  Expected<std::string> path = ResolveProgram("tool");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "exec: \"tool\": executable file not found in $PATH");
}

TEST(ResolveProgram, MissingBareName) {
  Expected<std::string> path = ResolveProgram("no-such-program-here");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "exec: \"no-such-program-here\": executable file not found in $PATH");
}

TEST_F(ProcessFiles, ResolveKeepsAnAbsolutePathAsGiven) {
  const std::string tool = WriteFile("tool", 0755);
  ::setenv("PATH", "/nonexistent-marvik", 1);
  Expected<std::string> path = ResolveProgram(tool);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, tool);
}

// What a failed program said follows its error line: the first lines,
// standard error before standard output, trimmed, blank ones left out.
TEST(CallError, CarriesTheFirstLinesTheProgramSaid) {
  struct Row {
    const char* what;
    std::string output, errorOutput;
    std::vector<std::string> said;
  };
  const std::string longLine(600, 'x');
  const Row rows[] = {
      {"trimmed, blanks left out",
       "  first  \n\n\t second\r\nthird",
       "",
       {"first", "second", "third"}},
      {"standard error first", "out\n", "err\n", {"err", "out"}},
      {"at most five", "1\n2\n3\n4\n5\n6\n7\n", "", {"1", "2", "3", "4", "5"}},
      {"a long line is cut", longLine + "\n", "", {std::string(500, 'x') + "..."}},
      {"control characters shown", "a\x1b[31mb\n", "", {"a\\x1b[31mb"}},
      {"nothing said", "", "\n \n", {}},
  };
  for (const Row& row : rows) {
    RunResult result;
    result.started = true;
    result.exitStatus = 1;
    result.error = "exit status 1";
    result.output = row.output;
    result.errorOutput = row.errorOutput;
    const Error error = CallError("Failed to do it: " + result.error, result);
    EXPECT_EQ(error.text, "Failed to do it: exit status 1") << row.what;
    EXPECT_FALSE(error.told) << row.what;
    EXPECT_EQ(error.details, row.said) << row.what;
  }
  // A real child, its streams captured together.
  const RunResult run = base::RunCaptured("sh", {"-c", "echo one; echo two >&2; exit 4"});
  EXPECT_EQ(CallError("x", run).details, (std::vector<std::string>{"one", "two"}));
  // One that cannot be started said nothing.
  EXPECT_TRUE(CallError("x", base::RunCaptured("no-such-program-here", {})).details.empty());
}

TEST_F(ProcessFiles, ResolveRefusesPathsThatCannotBeStarted) {
  WriteFile("plain", 0644);
  fs::create_directory(dir_ + "/folder");
  const std::pair<std::string, std::string> cases[] = {
      {dir_ + "/plain", "fork/exec " + dir_ + "/plain: permission denied"},
      {dir_ + "/folder", "fork/exec " + dir_ + "/folder: permission denied"},
      {dir_ + "/missing", "fork/exec " + dir_ + "/missing: no such file or directory"},
  };
  for (const auto& [program, want] : cases) {
    Expected<std::string> path = ResolveProgram(program);
    ASSERT_FALSE(path) << program;
    EXPECT_EQ(path.error(), want);
  }
}

// A child that ends as how says, reaped by WaitChild.
template <typename How>
RunResult WaitFor(How how) {
  pid_t pid = ::fork();
  if (pid == 0) {
    how();
    ::_exit(99);
  }
  RunResult result;
  if (pid < 0) {
    result.error = "fork failed";
    return result;
  }
  WaitChild(pid, result);
  return result;
}

TEST(WaitChild, ExitStatusZeroIsSuccess) {
  RunResult r = WaitFor([] { ::_exit(0); });
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.error, "");
}

TEST(WaitChild, ExitStatusText) {
  RunResult r = WaitFor([] { ::_exit(3); });
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.error, "exit status 3");
  EXPECT_EQ(WaitFor([] { ::_exit(255); }).error, "exit status 255");
}

TEST(WaitChild, SignalTexts) {
  RunResult killed = WaitFor([] { (void)::raise(SIGKILL); });
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.exitStatus, -1);
  EXPECT_EQ(killed.error, "signal: killed");
  EXPECT_EQ(WaitFor([] { (void)::raise(SIGTERM); }).error, "signal: terminated");
  EXPECT_EQ(WaitFor([] { (void)::raise(SIGINT); }).error, "signal: interrupt");
  EXPECT_EQ(WaitFor([] { (void)::raise(SIGHUP); }).error, "signal: hangup");
}

TEST(WaitChild, AChildAlreadyReaped) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  RunResult r;
  WaitChild(pid, r);
  EXPECT_EQ(r.error, "wait: no child processes");
}

TEST_F(ProcessFiles, RenderCommandPrintsTheResolvedPathThenArguments) {
  WriteFile("tool", 0755);
  ::setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(RenderCommand("tool", {"-c", "a b"}), dir_ + "/tool -c a b");
  EXPECT_EQ(RenderCommand("no-such-program-here", {"x"}), "no-such-program-here x");
}

}  // namespace
}  // namespace marvik::base
