/*
 * Creates Podman secrets, either from a typed answer when one is missing or from a given value
 * that is compared with a label on the existing secret. SettleSecret reads that label, checks it
 * with the account's key and, unless it holds, writes the secret under a label with a new salt.
 * The SecretKey passed in remembers its key, so one object can serve many secrets. A new key is
 * saved before any label made with it reaches Podman, so a later run can check that label.
 */
#include "podman/secrets.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/text.h"

namespace marvik::podman {

bool CheckIfSecretExists(host::Host& host, const std::string& name, const log::Logger& logger) {
  if (!host.SecretExists(name)) return false;
  logger.Debug("Secret " + name + " exists");
  return true;
}

base::Expected<bool> EnsureSecret(host::Host& host, const std::string& name,
                                  const log::Logger& logger) {
  if (CheckIfSecretExists(host, name, logger)) return false;
  logger.Debug("Secret " + name + " does not exist");
  base::Expected<std::string> value =
      host.AskSecret(name, "\xF0\x9F\x94\x92 Enter " + name + " (Input hidden): ");
  if (!value) return base::Error{"Error reading password: " + value.error()};
  if (value->empty()) return base::Error{"No password provided"};
  base::RunResult create = host.CreateSecret(name, *value, {});
  if (!create.ok()) {
    return base::Error{"Error creating secret: " + create.error + "\nOutput:\n" + create.output};
  }
  logger.Debug("Temporary Secret " + name + " created successfully");
  return true;
}

std::string SecretKeyPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only an absolute path counts; an unset, empty or relative XDG_STATE_HOME falls through to
  // HOME.
  if (state != nullptr && *state == '/') return std::string(state) + "/marvik/secret-label.key";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/state/marvik/secret-label.key";
}

namespace {

// The key file holds these as 64 hex digits. Existing refuses any other length, so changing this
// makes saved keys read as damaged.
constexpr size_t kKeyBytes = 32;
// LabelHolds takes the salt's length from the label itself, so labels with another salt length
// still verify.
constexpr size_t kSaltBytes = 16;

}  // namespace

base::Expected<std::string> SecretKey::Existing() {
  if (read_) return key_;
  const base::Expected<std::optional<std::string>> content = host_.ReadFile(path_);
  if (!content) return base::Error{"Cannot read the secret label key: " + content.error()};
  if (*content) {
    base::Expected<std::string> key = base::FromHex(base::TrimSpace(**content));
    if (!key || key->size() != kKeyBytes) {
      return base::Error{"The secret label key " + path_ +
                         " is damaged; remove it, and each secret of a secrets file is "
                         "replaced once"};
    }
    key_ = *key;
  }
  // Set only after a good read: a failed one is tried again on the next call, while a missing file
  // is remembered as an empty key.
  read_ = true;
  return key_;
}

base::Expected<std::string> SecretKey::Made() {
  base::Expected<std::string> existing = Existing();
  // An error is passed on too, so a damaged key file is not overwritten with a new key.
  if (!existing || !existing->empty()) return existing;
  TRY_ASSIGN(std::string key, base::RandomBytes(kKeyBytes));
  const std::string folder = path_.substr(0, path_.rfind('/'));
  base::Status saved = host_.MakeDirs(folder);
  if (saved) saved = host_.RestoreFile(path_, base::Hex(key) + "\n", 0600);
  if (!saved) return base::Error{"Cannot save the secret label key: " + saved.error()};
  // Remembered only once saved. Existing has already set read_, so later calls return this key
  // without reading the file.
  key_ = key;
  return key_;
}

// With a 16-byte salt the label has 100 characters: 3 for the prefix, 32 for the salt, a colon and
// 64 for the MAC.
std::string ValueLabel(const std::string& key, const std::string& salt, const std::string& value) {
  return "v1:" + base::Hex(salt) + ":" + base::Hex(base::HmacSha256(key, salt + value));
}

bool LabelHolds(const std::string& label, const std::string& key, const std::string& value) {
  // Starting at 3 skips the colon of the prefix; with a 16-byte salt the one found is at 35. An
  // empty label gives npos and is refused.
  const size_t colon = label.find(':', 3);
  if (key.empty() || label.rfind("v1:", 0) != 0 || colon == std::string::npos) return false;
  base::Expected<std::string> salt = base::FromHex(label.substr(3, colon - 3));
  if (!salt) return false;
  // The MAC is not parsed: the whole label is built again from its own salt and compared, so a
  // changed digit or trailing text fails.
  return base::SameBytes(label, ValueLabel(key, *salt, value));
}

namespace {

// The label of an existing secret, "" when it has none.
base::Expected<std::string> LabelOf(host::Host& host, const std::string& name) {
  const base::RunResult inspect = host.InspectSecret(name);
  if (!inspect.ok()) {
    return base::Error{"Failed to inspect secret " + name + ": " + inspect.error + ": " +
                       base::TrimSpace(inspect.errorOutput)};
  }
  // With exceptions off, malformed output gives a discarded value, which is not an array and so
  // ends in the error below.
  const nlohmann::json parsed = nlohmann::json::parse(inspect.output, nullptr, false);
  if (!parsed.is_array() || parsed.empty() || !parsed[0].is_object()) {
    return base::Error{"Failed to inspect secret " + name + ": podman gave no secret"};
  }
  const nlohmann::json spec = parsed[0].value("Spec", nlohmann::json::object());
  const nlohmann::json labels =
      spec.is_object() ? spec.value("Labels", nlohmann::json::object()) : nlohmann::json();
  // A null Labels lands here as well and counts as no label.
  if (!labels.is_object()) return std::string();
  const auto label = labels.find(kValueLabel);
  if (label == labels.end() || !label->is_string()) return std::string();
  return label->get<std::string>();
}

base::RunResult Create(host::Host& host, const std::string& name, const std::string& value,
                       const std::string& label, bool replace) {
  return host.CreateSecret(name, value, {std::string(kValueLabel) + "=" + label, replace});
}

base::Error CreateFailed(const base::RunResult& create) {
  return base::Error{"Error creating secret: " + create.error + "\nOutput:\n" + create.output};
}

}  // namespace

base::Expected<SecretChange> SettleSecret(host::Host& host, const std::string& name,
                                          const std::string& value, SecretKey& key,
                                          const log::Logger& logger) {
  const bool exists = host.SecretExists(name);
  if (exists) {
    TRY_ASSIGN(std::string label, LabelOf(host, name));
    TRY_ASSIGN(std::string existing, key.Existing());
    if (LabelHolds(label, existing, value)) {
      logger.Debug("Secret " + name + " holds the value of the secrets file");
      return SecretChange::Unchanged;
    }
  } else {
    logger.Debug("Secret " + name + " does not exist");
  }
  TRY_ASSIGN(std::string made, key.Made());
  TRY_ASSIGN(std::string salt, base::RandomBytes(kSaltBytes));
  const std::string label = ValueLabel(made, salt, value);
  if (!exists) {
    const base::RunResult create = Create(host, name, value, label, false);
    if (!create.ok()) return CreateFailed(create);
    logger.Info("Created secret " + name + " from the secrets file");
    return SecretChange::Created;
  }
  // In one step where Podman can; an older one (4.3) has no --replace, and
  // there the old secret goes first. Either way a running container keeps
  // the copy it was created with until it is created again.
  base::RunResult create = Create(host, name, value, label, true);
  // Only this message leads to the removal; any other failure goes straight to the check below.
  // Once the old secret is removed, the second create needs no replace.
  if (!create.ok() && base::Contains(create.output, "unknown flag: --replace")) {
    logger.Debug("This Podman cannot replace a secret in one step: removing " + name + " first");
    const base::RunResult removed = host.Podman({"secret", "rm", name});
    if (!removed.ok()) {
      return base::Error{"Failed to remove secret " + name + " to replace it: " + removed.error +
                         "\nOutput:\n" + removed.output};
    }
    create = Create(host, name, value, label, false);
  }
  if (!create.ok()) return CreateFailed(create);
  logger.Info("Replaced secret " + name + ": the secrets file gives another value");
  return SecretChange::Replaced;
}

}  // namespace marvik::podman
