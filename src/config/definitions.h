// What the document defines: the pod, the containers and the init steps, read
// into plain records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "config/document.h"

namespace marvik::config {

struct ContainerDefinition {
  std::string name;
  std::string image;
  std::string serviceArgs;
  std::string podmanArgs;
  bool replace = false;     // the document's text by config::ReplaceRequested
  bool autoUpdate = false;  // the document's text by config::AutoUpdateRequested
  base::StringMap env;
  base::StringList secrets;
  base::StringList volumes;
  base::StringList capAdd;  // the document's key is "cap_add"
  base::StringList ports;
  base::StringMap health;  // its own check (config/health.h); empty without one

  bool operator==(const ContainerDefinition&) const = default;
};

struct PodDefinition {
  std::string name;  // empty: the document defines no pod
  std::string args;
  base::StringList ports;
};

// Each reader first checks what it reads (config/checks.h) and gives the
// first finding that create refuses as its error. A text is the scalar as
// written; null reads as the empty text, list or mapping. A container's keys
// are those of config/container_keys.h.
base::Expected<base::StringList> ReadInitCommands(const Document& document);
base::Expected<base::StringMap> ReadInitVars(const Document& document);

base::Expected<PodDefinition> ReadPodDefinition(const Document& document);

// Names under "containers", in the document's order; an error when there is
// no such mapping or a key is no text.
base::Expected<base::StringList> ListContainerNames(const Document& document);

// Found through the document's index, without scanning the other containers.
base::Expected<ContainerDefinition> ReadContainerDefinition(const Document& document,
                                                            const std::string& name);

// A container's env entries, as views into the document or into a
// definition, which must outlive them.
using EnvView = std::vector<std::pair<std::string_view, std::string_view>>;
EnvView ViewOf(const base::StringMap& env);

// The values of a container that may run to megabytes, as views the same way.
struct ContainerTexts {
  std::string_view image;
  std::string_view serviceArgs;
  std::string_view podmanArgs;
  EnvView env;

  bool operator==(const ContainerTexts&) const = default;
};
ContainerTexts TextsOf(const ContainerDefinition& container);

// ReadContainerDefinition with those values left in the document and read
// into texts as views, the definition's own left empty: a caller that only
// checks the values of a large document does not hold them twice.
base::Expected<ContainerDefinition> ReadContainerDefinition(const Document& document,
                                                            const std::string& name,
                                                            ContainerTexts& texts);

// The debug lines that describe a container once it is read.
base::StringList DescribeContainer(const ContainerDefinition& container);

// Why an env entry's name would not reach the container as written (Podman
// and the unit file both end a variable's name at its first "="); empty when
// it would.
std::string EnvNameProblem(std::string_view name);

}  // namespace marvik::config
