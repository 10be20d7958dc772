// The text of a container's .container unit; pure.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"
#include "config/definitions.h"

namespace marvik::quadlet {

std::string ContainerUnitText(const config::ContainerDefinition& container, const std::string& pod);

// Whether the container's values can be written as unit lines: its name one
// path component, no line break in any value.
base::Status CheckUnitValues(const config::ContainerDefinition& container, const std::string& pod);

// Value of flag in the joined form flag=value among the words of args, or "".
std::string extractArgumentValue(const std::string& args, std::string_view flag);

// The UserNS= and Network= lines that the joined --userns= and --network=
// words of args ask for.
std::string NamespaceLines(const std::string& args);

// The words of args that NamespaceLines leaves out of the unit.
base::StringList UncarriedWords(const std::string& args);

// True when autoUpdate asks for automatic image updates.
bool AutoUpdateRequested(const std::string& autoUpdate);

}  // namespace marvik::quadlet
