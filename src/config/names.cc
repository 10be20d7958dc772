#include "config/names.h"

namespace marvik::config {
namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool FollowsRule(const std::string& name) {
  if (name.empty() || !IsAlnum(name[0])) return false;
  for (char c : name) {
    if (!IsAlnum(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

}  // namespace

base::Status CheckName(NameKind kind, const std::string& name) {
  const bool pod = kind == NameKind::Pod;
  const std::string head =
      std::string("Invalid ") + (pod ? "pod" : "container") + " name \"" + name + "\": ";
  if (!FollowsRule(name)) {
    return base::Error{head +
                       "it must not be empty, \".\" or \"..\" and must not contain \"/\"; it must "
                       "begin with a letter or a digit and hold only letters, digits, \"_\", "
                       "\".\" and \"-\""};
  }
  const size_t most = pod ? kMaxPodName : kMaxContainerName;
  if (name.size() > most) {
    return base::Error{head + "it is longer than " + std::to_string(most) +
                       " bytes, too long for the file names of its units"};
  }
  return {};
}

base::Status CheckImage(const std::string& container, const std::string& image) {
  if (image.empty() || image[0] != '-') return {};
  return base::Error{"Invalid image \"" + image + "\" of container " + container +
                     ": it must not begin with \"-\""};
}

}  // namespace marvik::config
