// Where units live and lexical path handling.
#pragma once

#include <string>

namespace utils {

inline constexpr const char* kQuadletUsersDir = "/etc/containers/systemd/users";

// The quadlet root of the running user: /etc/containers/systemd/users/<real uid>.
std::string QuadletRoot();

// Folder of a container unit: the quadlet root, or the pod folder inside it;
// with the trailing "/".
std::string UnitFolder(const std::string& pod);

// Lexical clean: repeated "/" collapsed, "." and ".." resolved, no trailing "/".
std::string CleanPath(const std::string& path);

// A name that becomes one path component: not empty, ".", ".." and without "/".
bool IsPlainPathComponent(const std::string& name);

}  // namespace utils
