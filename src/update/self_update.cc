#include "update/self_update.h"

#include "base/process.h"
#include "base/settings.h"

namespace marvik::update {
namespace {

constexpr const char* kInstalledPath = "/usr/bin/marvik";

std::string Base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string UpdateCommandLine(const UpdateSource& source) {
  // Every step runs only when the one before it succeeded; the installed file
  // is replaced by a rename, so a failure leaves it untouched.
  std::string line =
      "set -eu\n"
      "url=" +
      ShellQuote(source.url) +
      "\n"
      "target=" +
      ShellQuote(source.target) +
      "\n"
      "work=\n"
      "new=\n"
      "cleanup() { [ -z \"$work\" ] || rm -rf \"$work\"; [ -z \"$new\" ] || rm -f \"$new\"; }\n"
      "trap cleanup EXIT\n"
      // An interrupted line cleans up too, then ends by the same signal.
      "for sig in INT TERM HUP; do\n"
      "  trap \"cleanup; trap - EXIT $sig; kill -s $sig \\$\\$\" $sig\n"
      "done\n"
      "work=$(mktemp -d)\n"
      // An https address may not be redirected to anything but https.
      "case \"$url\" in https://*) only_https=1 ;; *) only_https= ;; esac\n"
      "fetch() {\n"
      "  if command -v curl >/dev/null 2>&1; then\n"
      "    if [ -n \"$only_https\" ]; then curl -fsSL --proto =https --proto-redir =https -o "
      "\"$2\" \"$1\"\n"
      "    else curl -fsSL -o \"$2\" \"$1\"; fi\n"
      "  else wget -q -O \"$2\" \"$1\"; fi\n"
      "}\n"
      "fetch \"$url\" \"$work/marvik\"\n"
      "fetch \"$url.sha256\" \"$work/marvik.sha256\"\n";
  if (!source.signingKey.empty()) {
    line +=
        "fetch \"$url.sha256.asc\" \"$work/marvik.sha256.asc\"\n"
        "printf '%s' '" +
        Base64(source.signingKey) +
        "' | base64 -d > \"$work/signer.gpg\"\n"
        "gpgv --homedir \"$work\" --keyring \"$work/signer.gpg\" \"$work/marvik.sha256.asc\" "
        "\"$work/marvik.sha256\"\n";
  }
  line +=
      // Only the line for the file named marvik counts, so the checksum file
      // cannot point the check at any other file.
      "grep -E '^[0-9a-fA-F]{64} [ *]marvik$' \"$work/marvik.sha256\" > \"$work/checked.sha256\" "
      "|| { echo 'marvik.sha256 has no checksum line for marvik' >&2; exit 1; }\n"
      "(cd \"$work\" && sha256sum -c checked.sha256)\n"
      "new=$(mktemp \"$(dirname \"$target\")/.marvik.XXXXXX\")\n"
      "cat \"$work/marvik\" > \"$new\"\n"
      "chmod 0755 \"$new\"\n"
      "mv -f \"$new\" \"$target\"\n"
      "new=\n";
  return line;
}

base::Status UpdateMarvik(const log::Logger& logger) {
  namespace settings = base::settings;
  const std::string key =
      settings::hasUpdateSigningKey ? std::string(settings::updateSigningKey) : "";
  const std::string line =
      UpdateCommandLine({std::string(settings::updateDownloadURL), kInstalledPath, key});
  // In a group of its own: a signal reaches the download and the line's
  // clean-up through us, and we end by it once that is done.
  base::RunResult result = base::Run(
      "sh", {"-c", line}, {base::ChildInput::Null, "", base::ChildOutput::Combined, true});
  if (!result.ok()) {
    return base::Error{"Failed to update marvik: " + result.error + "\nOutput:\n" + result.output};
  }
  logger.Info("Successfully updated marvik");
  return {};
}

}  // namespace marvik::update
