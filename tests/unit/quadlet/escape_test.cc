#include "quadlet/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace marvik::quadlet {
namespace {

struct LineCase {
  std::string key;
  std::string value;
  std::string line;  // empty: refused
};

std::string Show(const Line& line) { return line.ok() ? line.text : "refused: " + line.error; }

TEST(UnitLine, CarriesEveryValueOfEveryKey) {
  const LineCase cases[] = {
      // Plain values keep their plain lines.
      {"ContainerName", "web", "ContainerName=web"},
      {"Image", "registry.example.com/web:1", "Image=registry.example.com/web:1"},
      {"PublishPort", "8080:80", "PublishPort=8080:80"},
      {"Exec", "httpd -f -p 8080 -h /www", "Exec=httpd -f -p 8080 -h /www"},
      {"Exec", "sh -c 'echo hi > /tmp/x; sleep 1000'", "Exec=sh -c 'echo hi > /tmp/x; sleep 1000'"},
      {"Exec", "  a   b\t", "Exec=  a   b\t"},
      {"UserNS", "keep-id", "UserNS=keep-id"},
      {"Network", "host", "Network=host"},
      {"AddCapability", "NET_ADMIN", "AddCapability=NET_ADMIN"},
      {"Volume", "/srv/app:/data:Z", "Volume=/srv/app:/data:Z"},
      {"Secret", "s1", "Secret=s1"},
      {"Secret", "token,type=env,target=TOKEN", "Secret=token,type=env,target=TOKEN"},
      {"PodName", "mypod", "PodName=mypod"},
      {"Pod", "mypod.pod", "Pod=mypod.pod"},
      {"Image", "grüße", "Image=grüße"},
      // The service manager expands "%x" and "$NAME" in every argument.
      {"ContainerName", "a%nb$x", "ContainerName=a%%nb$$x"},
      {"Image", "img:%d", "Image=img:%%d"},
      {"Volume", "/srv/%i:/data", "Volume=/srv/%%i:/data"},
      {"Exec", "echo $HOME ${HOME} $$ 50% %%", "Exec=echo $$HOME $${HOME} $$$$ 50%% %%%%"},
      {"Exec", "printf '%s\\n' \"$1\"", "Exec=printf '%%s\\n' \"$$1\""},
      // Whole values: enclosing double quotes keep blanks at the ends.
      {"Image", " img ", "Image=\" img \""},
      {"Image", "a\\", "Image=\"a\\\""},
      {"ContainerName", "a\"b", "ContainerName=a\"b"},
      {"Image", "\"img", ""},
      {"Image", "img\"", ""},
      // Line values without quoting: blanks at the ends, a trailing backslash and empty ones cannot
      // be held.
      {"PublishPort", "8080:80 ", ""},
      {"Volume", " /a:/b", ""},
      {"Volume", "/a\\", ""},
      {"PublishPort", "", ""},
      {"Volume", "/a b:/c 'd'", "Volume=/a b:/c 'd'"},
      // Single words.
      {"Secret", "a b", "Secret=\"a b\""},
      {"Secret", "it's \"x\" C:\\t", "Secret=\"it's \\\"x\\\" C:\\\\t\""},
      {"Secret", "", ""},
      {"AddCapability", "A B", "AddCapability='A B'"},
      {"AddCapability", "it's \"x\"", "AddCapability='it'\"'s \"'\"x\"'"},
      {"AddCapability", "a\\", "AddCapability='a\\'"},
      {"AddCapability", "", ""},
      // Commands keep their syntax; what the generator would read differently is written anew.
      {"Exec", "echo \\x25d \\x24HOME", "Exec=echo %%d $$HOME"},
      {"Exec", "a\u00A0b\vc", "Exec=a b c"},
      {"Exec", "echo a\\\\", "Exec=echo \"a\\\\\""},
      {"Exec", "echo 'x\u2003'", "Exec=echo 'x\u2003'"},
      {"Exec", "echo x\u2003", "Exec=echo x\u2003"},
      {"Exec", "printf 'a\\tb\\n'", "Exec=printf 'a\\tb\\n'"},
      {"Exec", "printf 'a\\tb\\n' \\x25", "Exec=printf \"a\\tb\\n\" %%"},
      // Pod names are file names.
      {"Pod", "a%b.pod", ""},
      {"Pod", "a b .pod", "Pod=a b .pod"},
  };
  for (const auto& c : cases) {
    Line line = UnitLine(c.key, c.value);
    if (c.line.empty()) {
      EXPECT_FALSE(line.ok()) << c.key << " [" << c.value << "] gave " << line.text;
    } else {
      EXPECT_EQ(Show(line), c.line) << c.key << " [" << c.value << "]";
    }
  }
}

TEST(UnitLine, NamesWhyAValueCannotBeHeld) {
  const std::pair<LineCase, std::string> cases[] = {
      {{"Image", std::string("a\0b", 3), ""},
       "contains a NUL byte, which a unit file line cannot hold"},
      {{"Volume", "/a\n:/b", ""}, "contains a line break, which a unit file line cannot hold"},
      {{"Exec", "a\nb", ""}, "contains a line break, which a unit file line cannot hold"},
      {{"Image", "img\xff", ""}, "is not valid UTF-8, which a unit file line cannot hold"},
      {{"Secret", "a\u0080", ""},
       "contains the character U+0080, which a unit file line cannot hold"},
      {{"Volume", ";", ""}, "is a lone \";\", which a unit file line cannot hold"},
      {{"Image", "\"img\"", ""},
       "starts or ends with a double quote, which a unit file line cannot hold"},
      {{"PublishPort", "", ""}, "is empty, which a unit file line cannot hold"},
      {{"Network", "host ", ""},
       "starts or ends with white space or ends with a backslash, which a unit file line cannot "
       "hold"},
      {{"Exec", "sh -c 'echo hi", ""}, "has an unbalanced quote"},
      {{"Exec", "find . -exec rm {} \\;", ""}, "contains an invalid escape sequence \\;"},
      {{"Exec", std::string("a\0", 2), ""},
       "contains a NUL byte, which a unit file line cannot hold"},
      {{"Exec", "a '' b", ""}, "contains an empty word, which a unit file line cannot hold"},
      {{"Exec", "find . -exec rm {} ';'", ""},
       "contains a lone \";\" word, which a unit file line cannot hold"},
      {{"Exec", "a \\x80", ""},
       "has a word that contains the character U+0080, which a unit file line cannot hold"},
      {{"Pod", "a$b.pod", ""}, "contains characters that a unit file name cannot hold"},
  };
  for (const auto& [c, error] : cases) {
    Line line = UnitLine(c.key, c.value);
    EXPECT_EQ(line.error, error) << c.key << " [" << c.value << "]";
    EXPECT_EQ(line.text, "") << c.key << " [" << c.value << "]";
  }
}

TEST(AssignmentLine, QuotesTheValueAndEscapesTheName) {
  const LineCase cases[] = {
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
  for (const auto& c : cases) {
    EXPECT_EQ(Show(AssignmentLine("Environment", c.key, c.value)), c.line) << c.key;
  }
  EXPECT_EQ(Show(AssignmentLine("Label", "A", "it's")), "Label=A='it\\'s'");
  EXPECT_EQ(AssignmentLine("Label", "A", std::string("a\0", 2)).error,
            "contains a NUL byte, which a unit file line cannot hold");
  EXPECT_EQ(AssignmentLine("Environment", "A", "\xc2\x80").error,
            "contains the character U+0080, which a unit file line cannot hold");
}

}  // namespace
}  // namespace marvik::quadlet
