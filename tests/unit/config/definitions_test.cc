/*
 * Checks how container, pod and init settings are read out of a parsed YAML document, and how the
 * errors are worded when they cannot be. The tests give literal YAML to Parse and pass the
 * Document to a reader, which returns either a value or an error that names the key path. Error
 * texts are compared as whole strings or by their leading part, so rewording a message means
 * changing it here too.
 */
#include "config/definitions.h"

#include <gtest/gtest.h>

#include "config/fixtures.h"

namespace marvik::config {
namespace {

using fixtures::Parse;

TEST(ContainerDefinition, ReadsEveryField) {
  const Document document = Parse(
      "containers:\n"
      "  web:\n"
      "    image: nginx\n"
      "    serviceArgs: sleep 1\n"
      "    podmanArgs: --userns=keep-id\n"
      "    replace: true\n"
      "    autoUpdate: 'True'\n"
      "    env: {Z: 1, A: 2}\n"
      "    secrets: [s1]\n"
      "    volumes: [/srv:/data]\n"
      "    cap_add: [NET_ADMIN]\n"
      "    ports: ['8080:80']\n");
  base::Expected<ContainerDefinition> read = ReadContainerDefinition(document, "web");
  ASSERT_TRUE(read) << read.error();
  const ContainerDefinition& c = *read;
  EXPECT_EQ(c.name, "web");
  EXPECT_EQ(c.image, "nginx");
  EXPECT_EQ(c.serviceArgs, "sleep 1");
  EXPECT_EQ(c.podmanArgs, "--userns=keep-id");
  EXPECT_TRUE(c.replace);
  // autoUpdate is on for the quoted text 'True', while a later test expects replace to stay off
  // for a bare True, so do not assume that the two flags accept the same spellings.
  EXPECT_TRUE(c.autoUpdate);
  // The pairs compare in order, so Z before A checks that env keeps the document's order.
  EXPECT_EQ(c.env, (base::StringMap{{"Z", "1"}, {"A", "2"}}));
  EXPECT_EQ(c.secrets, base::StringList{"s1"});
  EXPECT_EQ(c.volumes, base::StringList{"/srv:/data"});
  EXPECT_EQ(c.capAdd, base::StringList{"NET_ADMIN"});
  EXPECT_EQ(c.ports, base::StringList{"8080:80"});
  // The description sorts env by name although c.env holds Z first. It also renames two keys,
  // cap_add to cap_adds and ports to container_ports, and has no line for replace or autoUpdate.
  EXPECT_EQ(
      DescribeContainer(c),
      (base::StringList{"Service: web", "env: map[A:2 Z:1]", "podmanArgs: --userns=keep-id",
                        "serviceArgs: sleep 1", "secrets: [s1]", "volumes: [/srv:/data]",
                        "cap_adds: [NET_ADMIN]", "container_ports: [8080:80]", "image: nginx"}));
}

// Read apart, the image, the command lines and the env entries are the
// document's own text and the rest of the definition is unchanged.
TEST(ContainerDefinition, LargeValuesCanBeReadAsViewsIntoTheDocument) {
  // The document must be a named local: texts ends up holding views into it, and the comparisons
  // at the end still read them.
  const Document document = Parse(
      "containers:\n"
      "  web:\n"
      "    image: nginx\n"
      "    serviceArgs: httpd -f\n"
      "    podmanArgs: \"--network=host\"\n"
      "    ports: ['8080:80']\n"
      "    env: {Z: 1, EMPTY: , A: 'two words'}\n");
  // Starts with leftovers so that the read has to replace what is there; a reader that appended to
  // env would keep the stale entry.
  ContainerTexts texts{"stale", "", "", {{"stale", "entry"}}};
  base::Expected<ContainerDefinition> apart = ReadContainerDefinition(document, "web", texts);
  ASSERT_TRUE(apart) << apart.error();
  const ContainerDefinition whole = *ReadContainerDefinition(document, "web");
  EXPECT_EQ(texts, TextsOf(whole));
  EXPECT_EQ(
      texts,
      (ContainerTexts{
          "nginx", "httpd -f", "--network=host", {{"Z", "1"}, {"EMPTY", ""}, {"A", "two words"}}}));
  ContainerDefinition rest = whole;
  // Blanks in the whole definition what went to texts. The definition read apart must have exactly
  // these four fields empty and the others filled.
  rest.image = rest.serviceArgs = rest.podmanArgs = "";
  rest.env.clear();
  EXPECT_EQ(*apart, rest);
  // Comparing addresses, not contents, shows that nothing was copied; equal texts alone would also
  // pass with copies.
  EXPECT_EQ(texts.env.front().second.data(),
            document.Container("web")->Find("env")->Entries()[0].value.text.data());
  EXPECT_EQ(texts.serviceArgs.data(), document.Container("web")->Find("serviceArgs")->text.data());
}

// Image, ports and podmanArgs are all bad here, but only image, which stands first, appears in the
// error.
TEST(ContainerDefinition, TheFirstBadValueInTheDocumentIsReported) {
  const Document document = Parse(
      "containers:\n"
      "  web:\n"
      "    image: [a]\n"
      "    ports: [[1]]\n"
      "    podmanArgs: {a: b}\n");
  EXPECT_EQ(ReadContainerDefinition(document, "web").error(),
            "Invalid value at containers.web.image in config file: expected a text, found a list");
}

TEST(ContainerDefinition, EveryKindIsCheckedAndNamedByItsKeyPath) {
  // field: value | error after "Invalid value at containers.web."
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ports: \"8080:80\"", "ports in config file: expected a list, found a text"},
      {"env: [A=1]", "env in config file: expected a mapping, found a list"},
      {"env: A=1", "env in config file: expected a mapping, found a text"},
      {"secrets: dbpass", "secrets in config file: expected a list, found a text"},
      {"volumes: /d:/d", "volumes in config file: expected a list, found a text"},
      {"cap_add: {a: b}", "cap_add in config file: expected a list, found a mapping"},
      {"serviceArgs: [a]", "serviceArgs in config file: expected a text, found a list"},
      {"env: {A: [1]}", "env.A in config file: expected a text, found a list"},
      {"env: {[a]: 1}", "env in config file: a name must be a text, found a list"},
      {"env: {A: \"x\\0y\"}", "env.A in config file: it contains a NUL byte"},
      {"image: \"x\\0\"", "image in config file: it contains a NUL byte"},
  };
  // Each field is put at web's indentation, so a case has to fit on one line. The path goes down
  // to the env entry when its value is bad (env.A) but stops at env when the key itself is not a
  // text. The NUL cases use YAML's own \0 escape, so the byte only appears once the scalar is
  // decoded.
  for (const auto& [field, error] : cases) {
    const Document document = Parse("containers:\n  web:\n    " + field + "\n");
    base::Expected<ContainerDefinition> read = ReadContainerDefinition(document, "web");
    ASSERT_FALSE(read) << field;
    EXPECT_EQ(read.error(), "Invalid value at containers.web." + error) << field;
  }
  // Null reads as empty in every kind; scalars as written.
  base::Expected<ContainerDefinition> read = ReadContainerDefinition(
      Parse("containers:\n  web:\n    image: ~\n    env: {ZIP: 0080, V: 1.10, E: }\n"
            "    ports:\n    replace: True\n"),
      "web");
  ASSERT_TRUE(read) << read.error();
  // Reading these as numbers would turn 0080 into 80 and 1.10 into 1.1; the values must stay as
  // typed.
  EXPECT_EQ(read->env, (base::StringMap{{"ZIP", "0080"}, {"V", "1.10"}, {"E", ""}}));
  EXPECT_FALSE(read->replace);
  EXPECT_TRUE(read->ports.empty());
}

TEST(ContainerDefinition, NamesAndImagesThatPodmanWouldReadAsOptionsAreRefused) {
  EXPECT_EQ(
      ReadContainerDefinition(Parse("containers:\n  web:\n    image: --help\n"), "web").error(),
      "Invalid image \"--help\" of container web: it must not begin with \"-\"");
  // Only the first 31 characters are compared, up to the space after the colon; the rule that
  // follows has its own test with CheckName.
  EXPECT_EQ(ReadContainerDefinition(Parse("containers:\n  -web:\n    image: x\n"), "-web")
                .error()
                .substr(0, 31),
            "Invalid container name \"-web\": ");
  // The key ~ is a null, not the text "~". Having no name to show, the error stops at containers.
  EXPECT_EQ(ListContainerNames(Parse("containers:\n  ~: {}\n")).error(),
            "Invalid value at containers in config file: a container name must be a text, found "
            "a null");
  EXPECT_EQ(ListContainerNames(Parse("containers:\n  [a, b]: {}\n")).error(),
            "Invalid value at containers in config file: a container name must be a text, found "
            "a list");
}

TEST(ContainerDefinitions, EachByNameOrItsRefusal) {
  const Document both = Parse("containers:\n  b: {image: x}\n  a:\n");
  base::Expected<ContainerDefinition> b = ReadContainerDefinition(both, "b");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->image, "x");
  base::Expected<ContainerDefinition> a = ReadContainerDefinition(both, "a");
  // A container with nothing under its name is still a valid definition: the name comes from the
  // key and the image stays empty.
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(a->image, "");
  EXPECT_EQ(ReadContainerDefinition(Parse("containers:\n  a: {}\n  b: {ports: x}\n"), "b").error(),
            "Invalid value at containers.b.ports in config file: expected a list, found a text");
}

TEST(PodDefinition, PortsOnlyWithAName) {
  // The bare 1:1 must remain a text; YAML 1.1 number rules would make it 1 * 60 + 1 = 61.
  base::Expected<PodDefinition> pod =
      ReadPodDefinition(Parse("pod:\n  name: p\n  args: --x\n  ports: [1:1]\n"));
  ASSERT_TRUE(pod) << pod.error();
  EXPECT_EQ(pod->name, "p");
  // A leading "-" is fine in args, which holds options, whereas the pod's name is refused for it
  // below.
  EXPECT_EQ(pod->args, "--x");
  EXPECT_EQ(pod->ports, base::StringList{"1:1"});
  // Without a name the ports are not read, but their kind is checked all the same.
  pod = ReadPodDefinition(Parse("pod:\n  ports: ['1:1']\n"));
  ASSERT_TRUE(pod);
  EXPECT_TRUE(pod->ports.empty());
  // No name is set, yet the nested list is still found, and the path gives its index in the list.
  EXPECT_EQ(ReadPodDefinition(Parse("pod:\n  ports: [[1]]\n")).error(),
            "Invalid value at pod.ports[0] in config file: expected a text, found a list");
  EXPECT_EQ(ReadPodDefinition(Parse("pod: mypod\n")).error(),
            "Invalid value at pod in config file: expected a mapping, found a text");
  EXPECT_EQ(ReadPodDefinition(Parse("pod:\n  name: -p\n")).error().substr(0, 22),
            "Invalid pod name \"-p\":");
}

TEST(InitDefinitions, KindsAreCheckedAndScalarsReadAsWritten) {
  EXPECT_EQ(ReadInitCommands(Parse("init:\n  commands: \"cmd\"\n")).error(),
            "Invalid value at init.commands in config file: expected a list, found a text");
  EXPECT_EQ(ReadInitVars(Parse("init:\n  vars: [a]\n")).error(),
            "Invalid value at init.vars in config file: expected a mapping, found a list");
  EXPECT_EQ(ReadInitVars(Parse("init: x\n")).error(),
            "Invalid value at init in config file: expected a mapping, found a text");
  // Neither the key on nor the value True is turned into a boolean, and the null becomes an empty
  // text.
  EXPECT_EQ(*ReadInitVars(Parse("init:\n  vars: {port: 0080, v: 1.10, on: True, e: ~}\n")),
            (base::StringMap{{"port", "0080"}, {"v", "1.10"}, {"on", "True"}, {"e", ""}}));
}

TEST(ListContainerNames, KeepsDocumentOrderAndRefusesAMissingMapping) {
  // The dot in m.n is part of one name, not a step into a nested mapping.
  EXPECT_EQ(*ListContainerNames(Parse("containers:\n  z: {}\n  a: {}\n  m.n: {}\n")),
            (base::StringList{"z", "a", "m.n"}));
  EXPECT_TRUE(ListContainerNames(Parse("containers: {}\n"))->empty());
  // A missing key, a list, an empty document and a null all give the same error. Null is thus
  // refused here, unlike in a container's fields, while an empty mapping is simply a list of no
  // names.
  for (const char* text : {"pod:\n  name: p\n", "containers: [a]\n", "", "containers:\n"}) {
    EXPECT_EQ(ListContainerNames(Parse(text)).error(),
              "Config file has no 'containers' mapping of container names to settings")
        << text;
  }
}

}  // namespace
}  // namespace marvik::config
