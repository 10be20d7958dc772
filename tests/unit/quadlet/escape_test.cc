#include "quadlet/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace marvik::quadlet {
namespace {

struct LineCase {
  Key key;
  std::string value;
  std::string line;  // empty: refused
};

std::string Show(const Line& line) { return line.ok() ? line.text : "refused: " + line.error; }

TEST(UnitLine, CarriesEveryValueOfEveryKey) {
  const LineCase cases[] = {
      // Plain values keep their plain lines.
      {Key::ContainerName, "web", "ContainerName=web"},
      {Key::Image, "registry.example.com/web:1", "Image=registry.example.com/web:1"},
      {Key::PublishPort, "8080:80", "PublishPort=8080:80"},
      {Key::Exec, "httpd -f -p 8080 -h /www", "Exec=httpd -f -p 8080 -h /www"},
      {Key::Exec, "sh -c 'echo hi > /tmp/x; sleep 1000'",
       "Exec=sh -c 'echo hi > /tmp/x; sleep 1000'"},
      {Key::Exec, "  a   b\t", "Exec=  a   b\t"},
      {Key::UserNS, "keep-id", "UserNS=keep-id"},
      {Key::Network, "host", "Network=host"},
      {Key::AddCapability, "NET_ADMIN", "AddCapability=NET_ADMIN"},
      {Key::Volume, "/srv/app:/data:Z", "Volume=/srv/app:/data:Z"},
      {Key::Secret, "s1", "Secret=s1"},
      {Key::Secret, "token,type=env,target=TOKEN", "Secret=token,type=env,target=TOKEN"},
      {Key::PodName, "mypod", "PodName=mypod"},
      {Key::Pod, "mypod.pod", "Pod=mypod.pod"},
      {Key::Image, "grüße", "Image=grüße"},
      // The service manager expands "%x" and "$NAME" in every argument.
      {Key::ContainerName, "a%nb$x", "ContainerName=a%%nb$$x"},
      {Key::Image, "img:%d", "Image=img:%%d"},
      {Key::Volume, "/srv/%i:/data", "Volume=/srv/%%i:/data"},
      {Key::Exec, "echo $HOME ${HOME} $$ 50% %%", "Exec=echo $$HOME $${HOME} $$$$ 50%% %%%%"},
      {Key::Exec, "printf '%s\\n' \"$1\"", "Exec=printf '%%s\\n' \"$$1\""},
      // Whole values: enclosing double quotes keep blanks at the ends.
      {Key::Image, " img ", "Image=\" img \""},
      {Key::Image, "a\\", "Image=\"a\\\""},
      {Key::ContainerName, "a\"b", "ContainerName=a\"b"},
      {Key::Image, "\"img", ""},
      {Key::Image, "img\"", ""},
      // Line values without quoting: blanks at the ends, a trailing backslash and empty ones cannot
      // be held.
      {Key::PublishPort, "8080:80 ", ""},
      {Key::Volume, " /a:/b", ""},
      {Key::Volume, "/a\\", ""},
      {Key::PublishPort, "", ""},
      {Key::Volume, "/a b:/c 'd'", "Volume=/a b:/c 'd'"},
      // Single words.
      {Key::Secret, "a b", "Secret=\"a b\""},
      {Key::Secret, "it's \"x\" C:\\t", "Secret=\"it's \\\"x\\\" C:\\\\t\""},
      {Key::Secret, "", ""},
      {Key::AddCapability, "A B", "AddCapability='A B'"},
      {Key::AddCapability, "it's \"x\"", "AddCapability='it'\"'s \"'\"x\"'"},
      {Key::AddCapability, "a\\", "AddCapability='a\\'"},
      {Key::AddCapability, "", ""},
      // Commands keep their syntax; what the generator would read differently is written anew.
      {Key::Exec, "echo \\x25d \\x24HOME", "Exec=echo %%d $$HOME"},
      {Key::Exec, "a\u00A0b\vc", "Exec=a b c"},
      {Key::Exec, "echo a\\\\", "Exec=echo \"a\\\\\""},
      {Key::Exec, "echo 'x\u2003'", "Exec=echo 'x\u2003'"},
      {Key::Exec, "echo x\u2003", "Exec=echo x\u2003"},
      {Key::Exec, "printf 'a\\tb\\n'", "Exec=printf 'a\\tb\\n'"},
      {Key::Exec, "printf 'a\\tb\\n' \\x25", "Exec=printf \"a\\tb\\n\" %%"},
      // Pod names are file names.
      {Key::Pod, "a%b.pod", ""},
      {Key::Pod, "a b .pod", "Pod=a b .pod"},
  };
  for (const auto& c : cases) {
    Line line = UnitLine(c.key, c.value);
    if (c.line.empty()) {
      EXPECT_FALSE(line.ok()) << "[" << c.value << "] gave " << line.text;
    } else {
      EXPECT_EQ(Show(line), c.line) << "[" << c.value << "]";
    }
  }
}

TEST(UnitLine, NamesWhyAValueCannotBeHeld) {
  const std::pair<LineCase, std::string> cases[] = {
      {{Key::Image, std::string("a\0b", 3), ""},
       "contains a NUL byte, which a unit file line cannot hold"},
      {{Key::Volume, "/a\n:/b", ""}, "contains a line break, which a unit file line cannot hold"},
      {{Key::Exec, "a\nb", ""}, "contains a line break, which a unit file line cannot hold"},
      {{Key::Image, "img\xff", ""}, "is not valid UTF-8, which a unit file line cannot hold"},
      {{Key::Secret, "a\u0080", ""},
       "contains the character U+0080, which a unit file line cannot hold"},
      {{Key::Volume, ";", ""}, "is a lone \";\", which a unit file line cannot hold"},
      {{Key::Image, "\"img\"", ""},
       "starts or ends with a double quote, which a unit file line cannot hold"},
      {{Key::PublishPort, "", ""}, "is empty, which a unit file line cannot hold"},
      {{Key::Network, "host ", ""},
       "starts or ends with white space or ends with a backslash, which a unit file line cannot "
       "hold"},
      {{Key::Exec, "sh -c 'echo hi", ""}, "has an unbalanced quote"},
      {{Key::Exec, "find . -exec rm {} \\;", ""}, "contains an invalid escape sequence \\;"},
      {{Key::Exec, std::string("a\0", 2), ""},
       "contains a NUL byte, which a unit file line cannot hold"},
      {{Key::Exec, "a '' b", ""}, "contains an empty word, which a unit file line cannot hold"},
      {{Key::Exec, "find . -exec rm {} ';'", ""},
       "contains a lone \";\" word, which a unit file line cannot hold"},
      {{Key::Exec, "a \\x80", ""},
       "has a word that contains the character U+0080, which a unit file line cannot hold"},
      {{Key::Pod, "a$b.pod", ""}, "contains characters that a unit file name cannot hold"},
  };
  for (const auto& [c, error] : cases) {
    Line line = UnitLine(c.key, c.value);
    EXPECT_EQ(line.error, error) << "[" << c.value << "]";
    EXPECT_EQ(line.text, "") << "[" << c.value << "]";
  }
}

TEST(AssignmentLine, QuotesTheValueAndEscapesTheName) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"DB_HOST", "x", "Environment=DB_HOST='x'"},
      {"CONTAINER_NAME", "web", "Environment=CONTAINER_NAME='web'"},
      {"PORT", "0080", "Environment=PORT='0080'"},
      {"EMPTY", "", "Environment=EMPTY=''"},
      {"A", "grüße \"x\" # ; = \t", "Environment=A='grüße \"x\" # ; = \t'"},
      {"A", "it's fine", "Environment=A='it\\'s fine'"},
      {"A", "50%d off", "Environment=A='50%%d off'"},
      {"A", "${HOME}/bin $HOME", "Environment=A='$${HOME}/bin $$HOME'"},
      {"A", "$$ two", "Environment=A='$$$$ two'"},
      {"A", "C:\\temp\\new", "Environment=A='C:\\\\temp\\\\new'"},
      {"A", "'x' %%", "Environment=A='\\'x\\' %%%%'"},
      {"A", "  lead and trail  ", "Environment=A='  lead and trail  '"},
      {"MY VAR", "v", "Environment=MY\\sVAR='v'"},
      {"A'B\"C\\D%E$F\tG", "v", "Environment=A\\'B\\\"C\\\\D%%E$$F\\tG='v'"},
  };
  for (const auto& [name, value, line] : cases) {
    EXPECT_EQ(Show(AssignmentLine("Environment", name, value)), line) << name;
  }
  EXPECT_EQ(Show(AssignmentLine("Label", "A", "it's")), "Label=A='it\\'s'");
  EXPECT_EQ(AssignmentLine("Label", "A", std::string("a\0", 2)).error,
            "contains a NUL byte, which a unit file line cannot hold");
  EXPECT_EQ(AssignmentLine("Environment", "A", "\xc2\x80").error,
            "contains the character U+0080, which a unit file line cannot hold");
}

// The whole "NAME=value" is judged, whichever side holds the fault, and the
// check alone says what the line would.
TEST(AssignmentLine, RefusesWhatTheWholeLineCannotHold) {
  const std::string breaks = "contains a line break, which a unit file line cannot hold";
  const std::string nul = "contains a NUL byte, which a unit file line cannot hold";
  const std::string utf8 = "is not valid UTF-8, which a unit file line cannot hold";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"A", "a\nb", breaks},
      {"A\rB", "v", breaks},
      {std::string("A\0", 2), "x\n", breaks},
      {"A", std::string("x\0", 2), nul},
      {"\xc2\x80", "\xff", utf8},
      {"A", "\xc3", utf8},
      {"A", ";", ""},
      {"A", "tab\tdel\x7f", ""},
      {"A", "grüße", ""},
  };
  for (const auto& [name, value, error] : cases) {
    EXPECT_EQ(AssignmentLine("Environment", name, value).error, error) << value;
    EXPECT_EQ(AssignmentProblem(name, value), error) << value;
  }
}

}  // namespace
}  // namespace marvik::quadlet
