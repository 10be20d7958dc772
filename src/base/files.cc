/*
 * Wraps POSIX file calls so that a failure comes back as a false or Failed result with a text
 * built from errno. MakeDirs and RemoveAll recurse, one up to the parents, the other down into the
 * entries, and stop at the first failure. The short WriteFileAtomic picks a mode and hands over to
 * the long one, which registers its temporary file for removal and holds signals around creation
 * and rename. CleanPath works on the text alone and never looks at the disk.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/signals.h"

namespace marvik::base {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// fd_ is emptied before the call, so the destructor cannot close the same number again, even after
// a failure. An Fd that holds nothing counts as closed.
bool Fd::close() {
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

PathState LookUpPath(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return PathState::Exists;
  if (errno == ENOENT) return PathState::Missing;
  error = PathErrorText("stat", path, errno);
  return PathState::Failed;
}

bool MakeDirs(const std::string& path, mode_t mode, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = PathErrorText("mkdir", path, ENOTDIR);
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // Parents come first: "a/b/c" leads to "a/b" and then "a", which has no slash and ends the
  // climb. The test for slash > 0 keeps "/x" from asking for an empty path.
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirs(path.substr(0, slash), mode, error)) return false;
  }
  // EEXIST is accepted because another process may have been quicker, and because for "a/b/" the
  // recursion has already made "a/b".
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    error = PathErrorText("mkdir", path, errno);
    return false;
  }
  return true;
}

bool RemoveAll(const std::string& path, std::string& error) {
  struct stat st {};
  // lstat does not follow links, so a link to a folder is unlinked itself and its target stays
  // untouched.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = PathErrorText("lstat", path, errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
      error = PathErrorText("open", path, errno);
      return false;
    }
    // The names are gathered and the folder closed before descending, so nothing is removed during
    // the listing and deep trees do not pile up open descriptors.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
      if (!RemoveAll(path + "/" + name, error)) return false;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
      error = PathErrorText("unlinkat", path, errno);
      return false;
    }
    return true;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = PathErrorText("unlinkat", path, errno);
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& content, bool& missing,
                   std::string& error) {
  missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    missing = errno == ENOENT;
    error = PathErrorText("open", path, errno);
    return false;
  }
  // Cleared only once the file is open: a failed open leaves the caller's content alone, a failed
  // read leaves the part read so far.
  content.clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = PathErrorText("read", path, errno);
      return false;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteFileAtomic(const std::string& path, std::string_view content, std::string& error) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t mode = 0600 & ~mask;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  return WriteFileAtomic(path, content, mode, error);
}

bool WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode,
                     std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temp = folder + ".marvik-XXXXXX";
  std::optional<RemoveOnSignal> removal;
  int fd = -1;
  {
    // Signals wait until the new file is registered; one arriving between the two steps would end
    // the process and leave the file behind.
    HoldSignals hold;
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) removal.emplace(temp);
  }
  if (fd < 0) {
    error = PathErrorText("open", path, errno);
    return false;
  }
  // err is passed in because close and unlink may change errno before the text is built.
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    error = PathErrorText(op, path, err);
    return false;
  };
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    // write may take fewer bytes than asked, so the next round continues after those already
    // written.
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file with 0600; fchmod ignores the umask, so mode applies exactly.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  // The content must reach the disk before the rename, or a crash could leave path naming an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    error = PathErrorText("close", path, errno);
    return false;
  }
  HoldSignals hold;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    error = PathErrorText("rename", path, err);
    return false;
  }
  // Released by hand while signals are still held: hold is declared later and would be destroyed
  // first, letting a signal in while the old temporary name is still registered.
  removal.reset();
  return true;
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." cancels the part before it; at the root it is dropped, elsewhere it is kept.
      // "/a/../../b" becomes "/b", while "a/../../b" becomes "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "/";
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace marvik::base
