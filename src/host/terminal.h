// Reading a secret at the terminal.
#pragma once

#include <string>

#include "base/errors.h"

namespace marvik::host {

// One line from standard input with echo off, the terminal's settings put
// back on every way out: backspace removes the last byte, carriage returns
// are dropped. An error at end of input before any byte.
base::Expected<std::string> ReadHiddenLine();

}  // namespace marvik::host
