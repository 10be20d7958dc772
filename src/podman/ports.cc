/*
 * Takes the host port out of a publish text and asks the host whether something uses it. HostPort
 * only cuts text and does not check that the result is a number.
 */
#include "podman/ports.h"

namespace marvik::podman {

std::string HostPort(const std::string& publish) {
  std::string rest = publish;
  // A bracketed IPv6 address may itself hold colons.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return rest;
    rest = rest.substr(close + 1);
    // "[::1]:8080:80" leaves "8080:80" and gives 8080; "[::1]::80" leaves ":80" and gives an empty
    // port.
    if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
    size_t colon = rest.find(':');
    return colon == std::string::npos ? "" : rest.substr(0, colon);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = rest.find(':', start);
    // At the last part colon is npos, and substr cuts the oversized count to the end of the text.
    parts.push_back(rest.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // "8080" and "8080:80" name the host port first; "ip:8080:80" second.
  const std::string& host = parts.size() <= 2 ? parts[0] : parts[parts.size() - 2];
  return host.substr(0, host.find('/'));
}

base::Status CheckIfOpenPort(host::Host& host, const std::string& publish,
                             const log::Logger& logger) {
  const std::string port = HostPort(publish);
  if (port.empty()) {
    logger.Debug("Port " + publish + " publishes no fixed host port; nothing to check.");
    return {};
  }
  base::RunResult lsof = host.PortUsers(port);
  // Status 0 means a user of the port was found and 1 that none was; any other outcome counts as a
  // failed check, not as a free port.
  if (lsof.started && lsof.exitStatus == 0) return base::Error{"Port " + port + " already in use."};
  if (lsof.started && lsof.exitStatus == 1) {
    logger.Debug("Port " + port + " is open and will be used.");
    return {};
  }
  return base::Error{"CheckIfOpenPort() for port " + port + " failed with error: " + lsof.error +
                     "\n"};
}

}  // namespace marvik::podman
