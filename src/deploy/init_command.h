// The document's init commands, run with bash before anything is set up.
#pragma once

#include <string>

#include "base/errors.h"
#include "deploy/deployer.h"

namespace marvik::deploy {

// Runs one init command with bash -c; the error is the line to end with.
base::Status ExecuteInitCommand(const Run& run, const std::string& command);

}  // namespace marvik::deploy
