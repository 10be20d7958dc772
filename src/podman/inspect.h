// What podman inspect answers of containers, images and pods, read into
// plain records; and podman's publish notation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/process.h"

namespace marvik::podman {

// One published port: host address ("" for all), host port ("" when podman
// picks one) and the container's port with its protocol ("80/tcp").
struct Binding {
  std::string ip;
  std::string hostPort;
  std::string containerPort;

  bool operator==(const Binding&) const = default;
};

// The bindings of podman's publish notation [[ip:][hostPort]:]containerPort[/protocol],
// a range giving one binding per port; none when the notation does not read.
std::vector<Binding> ParsePublish(const std::string& publish);

// What podman inspect shows of a container.
struct Container {
  std::string name;
  std::string imageId;    // the image it was made from
  std::string imageName;  // the name that image had then, as podman wrote it
  std::string status;     // podman's: running, exited, created, paused, ...
  bool running = false;   // podman's State.Running
  int exitCode = 0;
  std::string startedAt;
  std::string finishedAt;
  std::vector<std::string> env;  // NAME=VALUE, in podman's order
  std::map<std::string, std::string> labels;
  std::vector<Binding> ports;
  std::vector<std::string> mounts;  // SOURCE:DESTINATION; a named volume's source is its name
  // Its own check: "healthy", "unhealthy", "starting", or "" without one;
  // the output of the check's last run.
  std::string health, healthOutput;
  int restarts = 0;  // podman's RestartCount (direct mode's --restart)
};

// podman container inspect's answer: the containers found, by name; a name
// that podman reports missing is simply absent. An error when podman failed
// for another reason or its answer does not read.
base::Expected<std::map<std::string, Container>> ParseContainers(const base::RunResult& result);

// podman image inspect's answer for names, asked in this order: the ID each
// name points to; a name not found locally is absent.
base::Expected<std::map<std::string, std::string>> ParseImages(
    const base::RunResult& result, const std::vector<std::string>& names);

// podman pod inspect's answer: the pod's State, or nullopt when there is no
// such pod.
base::Expected<std::optional<std::string>> ParsePod(const base::RunResult& result);

// The major number of a version as podman version writes it ("5.4.2"); 0
// when there is none.
int MajorVersion(const std::string& version);

// Whether name, as a document writes it ("web:1", "quay.io/x/web"), names the
// image that podman lists as full ("localhost/web:1").
bool NamesImage(const std::string& name, const std::string& full);

}  // namespace marvik::podman
