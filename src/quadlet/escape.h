// Unit file lines that carry a document's value exactly.
//
// A value on a Quadlet line is read twice before it reaches Podman: the
// generator reads the line (each key with its own rules: some take the text
// as it is, some split it into words, remove quotes and decode backslash
// escapes), and writes the values as arguments of ExecStart=; the service
// manager then expands "%" specifiers and "$" variables in those arguments.
// The functions here write each value so that both readings give it back.
// A value without special characters keeps its plain line ("Environment=K='v'").
#pragma once

#include <string>
#include <string_view>

namespace marvik::quadlet {

struct Line {
  std::string text;  // "Key=value", without the line feed
  // Empty when the line carries the value; else why no line can, as a
  // phrase that follows "the value of <key>", e.g.
  // "contains a NUL byte, which a unit file line cannot hold".
  std::string error;
  bool ok() const { return error.empty(); }
};

// The keys marvik writes with one value each, grouped by how the line holds it:
//   ContainerName, Image, UserNS, PodName  the value whole
//   HealthCmd, HealthInterval, HealthTimeout,
//   HealthStartPeriod, HealthRetries
//   PublishPort, Volume, Network           the value whole, one line each
//   Secret, AddCapability                  one word, one line each
//   Exec                                   a command line in the word syntax
//                                          of base::SplitWords; its quotes and
//                                          escapes stay syntax, "%" and "$" are
//                                          kept from the service manager
//   Pod                                    the pod's unit file name, unescaped
enum class Key {
  ContainerName,
  Image,
  UserNS,
  PodName,
  PublishPort,
  Volume,
  Network,
  Secret,
  AddCapability,
  Exec,
  Pod,
  HealthCmd,
  HealthInterval,
  HealthTimeout,
  HealthStartPeriod,
  HealthRetries,
};

// The line "<Key>=<value as the line holds it>".
Line UnitLine(Key key, std::string_view value);

// UnitLine's error, without writing the line where that costs a copy.
std::string UnitLineProblem(Key key, std::string_view value);

// Why text cannot stand on a unit line at all (a line break, a NUL byte), or "".
std::string LineProblem(std::string_view text);

// "Environment" or "Label" line of one variable: Key=NAME='value'.
Line AssignmentLine(std::string_view key, std::string_view name, std::string_view value);

// AssignmentLine's error, without writing the line.
std::string AssignmentProblem(std::string_view name, std::string_view value);

}  // namespace marvik::quadlet
