// Podman secrets: asked for at the terminal when missing, or settled from the
// values of a secrets file.
#pragma once

#include <string>

#include "base/errors.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::podman {

bool CheckIfSecretExists(host::Host& host, const std::string& name, const log::Logger& logger);

// The check-and-create step that unit writing and direct runs share: true
// when the secret was missing and is now created from what was typed.
base::Expected<bool> EnsureSecret(host::Host& host, const std::string& name,
                                  const log::Logger& logger);

// A secret created from a secrets file carries this label: a keyed hash of
// its value with a salt of its own. A later run tells an equal value from a
// new one by it, without reading the secret back (Podman 4.3 has no
// --showsecret) and without the value or a plain hash of it kept anywhere.
// The key is the account's own, in a file that only it may read: the label
// passes on podman's command line, where other users could otherwise test
// guesses against it.
inline constexpr const char* kValueLabel = "io.marvik.value-hmac";

// $XDG_STATE_HOME/marvik/secret-label.key, by default under ~/.local/state.
std::string SecretKeyPath();

// The account's key for those labels, read once; made on first need.
class SecretKey {
 public:
  SecretKey(host::Host& host, std::string path) : host_(host), path_(std::move(path)) {}
  // The key, "" when there is none yet.
  base::Expected<std::string> Existing();
  // The key, made and saved first when there is none.
  base::Expected<std::string> Made();

 private:
  host::Host& host_;
  std::string path_;
  bool read_ = false;
  std::string key_;
};

// "v1:SALT:MAC" in hex; and whether a label was made from this key and value.
std::string ValueLabel(const std::string& key, const std::string& salt, const std::string& value);
bool LabelHolds(const std::string& label, const std::string& key, const std::string& value);

enum class SecretChange { Unchanged, Created, Replaced };

// The secret holds value afterwards: created when missing, left alone when
// its label says it holds value already, replaced otherwise (a secret made
// without the label, at a prompt or by hand, is replaced once).
base::Expected<SecretChange> SettleSecret(host::Host& host, const std::string& name,
                                          const std::string& value, SecretKey& key,
                                          const log::Logger& logger);

}  // namespace marvik::podman
