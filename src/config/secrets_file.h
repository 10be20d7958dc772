// Values of Podman secrets handed to create instead of typed at a prompt: a
// YAML mapping of secret name to text, from a file that only the account
// that runs create owns and may read, as ssh holds its private keys.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "base/errors.h"
#include "base/text.h"

namespace marvik::config {

// The most a secrets file may hold; a Podman secret holds less than 500 KiB.
inline constexpr size_t kMaxSecretsFileBytes = size_t{4} << 20;

struct SecretValues {
  base::StringMap entries;  // name -> value, in the file's order
  // The value of the secret, or nullptr when the file does not give it.
  const std::string* Find(const std::string& name) const;
};

// Refused unless the account owns the file and neither group nor others have
// any permission on it. shown names the file in the error.
base::Status CheckSecretsFileAccess(const std::string& shown, const struct stat& file,
                                    uid_t account);

// The mapping in text. Errors give places and names, never a value.
base::Expected<SecretValues> ParseSecretValues(std::string text);

// One open of path ("-": standard input), then fstat(2) of what was opened:
// a regular file or a pipe, checked as above (an unnamed pipe reaches no one
// but the process that was handed it, and is not), then read and parsed.
base::Expected<SecretValues> ReadSecretsFile(const std::string& path);

}  // namespace marvik::config
