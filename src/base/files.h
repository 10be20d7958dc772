// File-system steps whose failures print as "<op> <path>: <reason>", an owned
// file descriptor, and lexical path handling.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace marvik::base {

// Owns one file descriptor and closes it when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Closes now; false with errno set when close(2) fails.
  bool close();

 private:
  int fd_ = -1;
};

enum class PathState { Exists, Missing, Failed };

// stat(2) of path; on Failed, error holds the text ("stat PATH: reason").
PathState LookUpPath(const std::string& path, std::string& error);

// mkdir -p with mode (reduced by the umask); false and error text on failure.
bool MakeDirs(const std::string& path, mode_t mode, std::string& error);

// Removes path and everything below it; nothing there counts as success.
bool RemoveAll(const std::string& path, std::string& error);

// Writes a whole file without ever leaving it half-written: a temporary file
// in the same folder renamed over path, removed again if a signal ends the
// process first. A new file gets 0600 less the umask; a file that is already
// there keeps its mode.
bool WriteFileAtomic(const std::string& path, std::string_view content, std::string& error);
// The same, the file getting exactly mode whatever was there before.
bool WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode,
                     std::string& error);

// The whole content of a small file such as a unit; false and error text on
// failure, with missing set when nothing is at path.
bool ReadWholeFile(const std::string& path, std::string& content, bool& missing,
                   std::string& error);

// Lexical clean: repeated "/" collapsed, "." and ".." resolved, no trailing "/".
std::string CleanPath(const std::string& path);

}  // namespace marvik::base
