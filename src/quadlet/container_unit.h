// The text of a container's .container unit; pure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "config/definitions.h"

namespace marvik::quadlet {

// The unit's text, or an error when its values cannot be written as lines
// that carry them exactly: the name must be one path component, every value
// one that a line of its key can hold (the ports too when a pod leaves them
// out); the error names the container and the key. notifyHealthy (Podman
// 5.0 and later): a container with a health check tells the manager it has
// started only once the check passes.
base::Expected<std::string> ContainerUnitText(const config::ContainerDefinition& container,
                                              const std::string& pod, bool notifyHealthy = false);

// ContainerUnitText's error, without writing the text; texts stand for the
// definition's own image, command lines and env entries.
base::Status ContainerUnitProblem(const config::ContainerDefinition& container,
                                  const config::ContainerTexts& texts, const std::string& pod);

// Value of flag in the joined form flag=value among the words of args (split
// by base::SplitWords), or "".
std::string extractArgumentValue(std::string_view args, std::string_view flag);

// The UserNS= and Network= lines that the joined --userns= and --network=
// words of args ask for.
std::string NamespaceLines(std::string_view args);

// Why args does not split into words or a value of NamespaceLines cannot be
// held, as a phrase after "the value of <key>"; "" when all is well.
std::string NamespaceProblem(std::string_view args);

// The words of args that NamespaceLines leaves out of the unit, each once in
// the order they first stand, with how often they stand there.
std::vector<std::pair<std::string, size_t>> UncarriedWords(std::string_view args);

}  // namespace marvik::quadlet
