// A logger at the debug level that writes to a log file of the test's own,
// so that a test reads back the exact lines an operator would see.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "log/logger.h"

namespace marvik::testing_support {

class Logged {
 public:
  Logged()
      : path_(testing::TempDir() + "logged_" + std::to_string(::getpid()) + "_" +
              std::to_string(++count_) + ".log"),
        logger_(log::Level::Debug, path_) {
    EXPECT_TRUE(logger_.StartFile().ok());
    skip_ = Read().size();  // the file's own first line
  }
  ~Logged() { (void)::unlink(path_.c_str()); }
  Logged(const Logged&) = delete;
  Logged& operator=(const Logged&) = delete;

  const log::Logger& logger() const { return logger_; }

  // The lines written since it was made, without their line breaks.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = Read();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skip_));
    return lines;
  }

 private:
  std::vector<std::string> Read() const {
    std::ifstream file(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  static inline int count_ = 0;
  std::string path_;
  log::Logger logger_;
  size_t skip_ = 0;
};

// One row of a table of host steps: the host before, the step and what it
// answered as a line, then the changes it made and the lines it logged.
struct StepCase {
  const char* what;
  std::function<void(host::FakeHost&)> setup;
  std::function<std::string(host::FakeHost&, const log::Logger&)> step;
  std::string outcome;
  host::Actions actions = {};
  std::vector<std::string> log = {};
};

}  // namespace marvik::testing_support
