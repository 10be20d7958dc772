// File-system steps whose failures print as "<op> <path>: <reason>".
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace utils {

enum class Lookup { Exists, Missing, Failed };

// stat(2) of path; on Failed, error holds the text ("stat PATH: reason").
Lookup LookUp(const std::string& path, std::string& error);

// mkdir -p with mode (reduced by the umask); false and error text on failure.
bool MakeDirs(const std::string& path, mode_t mode, std::string& error);

// Removes path and everything below it; nothing there counts as success.
bool RemoveAll(const std::string& path, std::string& error);

// Writes a whole file without ever leaving it half-written: a temporary file
// in the same folder renamed over path. A new file gets 0644 less the umask;
// an existing file keeps its mode when keepMode is set.
bool WriteFileAtomic(const std::string& path, const std::string& content, bool keepMode,
                     std::string& error);

}  // namespace utils
