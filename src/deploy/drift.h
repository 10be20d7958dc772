// status: how the host stands against a document, read without changing
// anything: the units that create would write, their services, the
// containers and the images they run. A handful of children read it all,
// however many containers the document has.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/process.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::deploy::drift {

// ---- what the host answers, parsed

// One unit's properties as systemctl show gives them.
using Properties = std::map<std::string, std::string>;

// systemctl show's answer for units: blocks of KEY=VALUE lines apart by blank
// lines, each found by its Id (by its place when it has none). An error when
// systemctl failed or a unit has no block.
base::Expected<std::map<std::string, Properties>> ParseServiceProperties(
    const base::RunResult& result, const std::vector<std::string>& units);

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
  int exitCode = 0;
  std::string startedAt;
  std::string finishedAt;
  std::vector<std::string> env;  // NAME=VALUE, in podman's order
  std::map<std::string, std::string> labels;
  std::vector<Binding> ports;
  std::vector<std::string> mounts;  // SOURCE:DESTINATION; a named volume's source is its name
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

// Whether name, as a document writes it ("web:1", "quay.io/x/web"), names the
// image that podman lists as full ("localhost/web:1").
bool NamesImage(const std::string& name, const std::string& full);

// ---- the report

enum class Mode { Units, Direct };

// A value of a container that is not what the document asks for; a missing
// side has no value.
struct Difference {
  std::string field;  // image, environment, ports, volumes
  std::string key;    // the variable's name, the publish or volume text
  std::optional<std::string> expected;
  std::optional<std::string> actual;
};

// One pod or container of the document.
struct Row {
  bool pod = false;
  std::string name;
  // Units mode: the unit against the text create would write, and its service.
  std::string unitPath;
  std::string unitState;  // same, differs, missing
  std::string unitDiff;   // from the file to the document's text
  std::string service;
  Properties properties;
  // A container as podman has it; none when it is missing.
  std::optional<Container> container;
  // A pod's State; none when it is missing.
  std::optional<std::string> podState;
  // The image's name: the one the container was made from, else the
  // document's; the ID that name points to locally now ("" when it is not
  // found); and the state: current, newer image available locally, not found
  // locally, or "" without a container.
  std::string image;
  std::string localImageId;
  std::string imageState;
  // Direct mode: what the container runs that the document does not ask for.
  std::vector<Difference> differences;
  // What differs from the document: unit, reload, service, container, pod,
  // image, config; empty when the row is in sync.
  std::vector<std::string> drift;
};

struct Report {
  std::string config;
  Mode mode = Mode::Units;
  std::vector<Row> rows;
  // Unit files beside the document's that it does not name: shown, not drift.
  std::vector<std::string> notInDocument;

  bool InSync() const;
};

// Reads the document as create does, refusing what create refuses with the
// same error, then the host. Changes nothing: no init command, no pull.
base::Expected<Report> Read(host::Host& host, const log::Logger& logger, const std::string& config,
                            Mode mode);

}  // namespace marvik::deploy::drift
