/*
 * Loads secret values from a file or standard input and hands them back as name and value pairs,
 * or as an error that says what was wrong. ReadSecretsFile drives it: it opens the path, judges
 * the open descriptor by its type, owner and permissions, and only then lets ReadAll take the
 * bytes and ParseSecretValues turn them into entries. The checks come before the first read, so a
 * refused file's content never enters memory. Callers look values up afterwards with
 * SecretValues::Find.
 */
#include "config/secrets_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "config/yaml.h"

namespace marvik::config {
namespace {

constexpr long kPipeFsMagic = 0x50495045;

// Four octal digits from bits 11 to 0, which leaves out the file type above them: 0100640 gives
// "0640".
std::string Octal(mode_t mode) {
  std::string text;
  for (int shift = 9; shift >= 0; shift -= 3)
    text += static_cast<char>('0' + ((mode >> shift) & 7));
  return text;
}

std::string Place(const Value& node) {
  return "line " + std::to_string(node.line) + ", column " + std::to_string(node.column);
}

base::Error Refused(const std::string& shown, const std::string& why) {
  return {"Secrets file " + shown + " is refused: " + why};
}

base::Expected<std::string> ReadAll(int fd, const std::string& shown) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Counted as the bytes arrive, since a pipe has no size to ask for beforehand. Exactly 4 MiB
      // passes; one byte more is an error.
      if (text.size() + static_cast<size_t>(n) > kMaxSecretsFileBytes) {
        return base::Error{"Secrets file " + shown + " is larger than " +
                           std::to_string(kMaxSecretsFileBytes >> 20) + " MiB"};
      }
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return base::Error{"Cannot read secrets file " + shown + ": " + base::ErrnoText(errno)};
    }
  }
}

}  // namespace

// The pointer leads into entries, so it holds only while entries is left unchanged.
const std::string* SecretValues::Find(const std::string& name) const {
  for (const auto& [key, value] : entries) {
    if (key == name) return &value;
  }
  return nullptr;
}

base::Status CheckSecretsFileAccess(const std::string& shown, const struct stat& file,
                                    uid_t account) {
  const mode_t mode = file.st_mode;
  if (file.st_uid != account) {
    return Refused(shown, "it belongs to user id " + std::to_string(file.st_uid) +
                              ", not to this account (user id " + std::to_string(account) + ")");
  }
  // Any one of the six group and other bits is enough: 0640 & 077 is 040 and is refused, while
  // 0600 and 0400 pass.
  if ((mode & 077) != 0) {
    return Refused(shown, "its permissions " + Octal(mode) +
                              " give group or others access; only its owner may have any");
  }
  return {};
}

base::Expected<SecretValues> ParseSecretValues(std::string text) {
  // The parser's errors give a place and the parser's words, never the text there.
  TRY_ASSIGN(ParsedYaml parsed, ParseYaml(std::move(text)));
  SecretValues values;
  const Value& root = parsed.root;
  // An empty text, or one that is just "~", gives no secrets and no error.
  if (root.kind == Kind::Null) return values;
  if (root.kind != Kind::Mapping) {
    return base::Error{Place(root) + ": " + KindName(root.kind) +
                       ", not a mapping of secret name to value"};
  }
  for (const Entry& entry : root.Entries()) {
    if (entry.key.kind != Kind::Text) {
      return base::Error{Place(entry.key) + ": a secret name must be a text, not " +
                         KindName(entry.key.kind)};
    }
    const std::string name(entry.key.text);
    // An unquoted 123 is a text here, but a name with nothing after its colon is a null and stops
    // at this check; a quoted "" gets as far as the next one.
    if (entry.value.kind != Kind::Text) {
      return base::Error{Place(entry.value) + ": the value of secret " + name +
                         " must be a text, not " + KindName(entry.value.kind)};
    }
    if (entry.value.text.empty()) {
      return base::Error{Place(entry.value) + ": the value of secret " + name + " is empty"};
    }
    // Copied, because the node's text is a view into storage that parsed holds and that goes with
    // it on return.
    values.entries.emplace_back(name, std::string(entry.value.text));
  }
  return values;
}

base::Expected<SecretValues> ReadSecretsFile(const std::string& path) {
  const bool standardInput = path == "-";
  const std::string shown = standardInput ? "- (standard input)" : path;
  base::Fd opened;
  int fd = STDIN_FILENO;
  struct stat st {};
  if (!standardInput) {
    // A FIFO's open waits for its writer, as with any reader; anything else
    // is opened without waiting, so a device that would block is refused.
    const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    opened.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK)));
    if (!opened.valid()) {
      return base::Error{"Cannot read secrets file: " + base::PathErrorText("open", path, errno)};
    }
    fd = opened.get();
  }
  // What was opened is what is checked and read, wherever the path points meanwhile.
  if (::fstat(fd, &st) != 0) {
    return base::Error{"Cannot read secrets file: " + base::PathErrorText("stat", shown, errno)};
  }
  // Asked before the type check, which would refuse a terminal too but without saying what to do
  // instead.
  if (standardInput && ::isatty(fd) == 1) {
    return Refused(shown, "standard input is a terminal; pipe the mapping in or name a file");
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    return Refused(shown, "not a regular file or a pipe");
  }
  struct statfs fs {};
  // If fstatfs fails, the pipe counts as a named one and must pass the owner and permission check.
  const bool unnamedPipe =
      S_ISFIFO(st.st_mode) && ::fstatfs(fd, &fs) == 0 && fs.f_type == kPipeFsMagic;
  if (!unnamedPipe) {
    TRY(CheckSecretsFileAccess(shown, st, ::geteuid()));
  }
  // Blocking reads from here on, for a pipe that was opened without waiting.
  if (opened.valid()) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  TRY_ASSIGN(std::string text, ReadAll(fd, shown));
  base::Expected<SecretValues> values = ParseSecretValues(std::move(text));
  if (!values) return base::Error{"Secrets file " + shown + ": " + values.error()};
  return values;
}

}  // namespace marvik::config
