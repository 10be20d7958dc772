// The Quadlet .container unit of one container.
#pragma once

#include <string>

#include "utils/config.h"

namespace utils {

// Runs the checks that belong to the unit's lines, takes down an old unit of
// the same path and writes the new one; returns only on success. The caller
// has checked the values with CheckUnitValues first.
void CreateContainerQuadlet(const ContainerDefinition& container, const std::string& pod,
                            const std::string& currentLevel, const std::string& logFile);

// The unit text; pure.
std::string ContainerUnitText(const ContainerDefinition& container, const std::string& pod);

// Where the unit of container goes.
std::string ContainerUnitPath(const std::string& name, const std::string& pod);

// Value of flag in the joined form flag=value among the words of args, or "".
std::string extractArgumentValue(const std::string& args, const std::string& flag);

// True when autoUpdate asks for automatic image updates.
bool AutoUpdateRequested(const std::string& autoUpdate);

// Ends the process unless the container's values can be written as unit
// lines: its name one path component, no line break in any value.
void CheckUnitValues(const ContainerDefinition& container, const std::string& pod,
                     const std::string& currentLevel, const std::string& logFile);

// Ends the process unless name can be one path component.
void RequirePlainName(const std::string& what, const std::string& name,
                      const std::string& currentLevel, const std::string& logFile);

}  // namespace utils
