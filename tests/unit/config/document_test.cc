/*
 * Follows a config document from bytes on disk, through parsing, to the tree of values and the
 * lookup of containers by name. The file tests work on real paths in the temporary folder and
 * remove them again. The later ones check what stays usable when a Document is gone or has been
 * cut down by KeepShapeOnly, which depends on who else shares its tree.
 */
#include "config/document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <tuple>

#include "config/fixtures.h"

namespace marvik::config {
namespace {

using fixtures::Parse;

// The process id keeps test runs that happen at the same time apart; within one process, each test
// needs its own name.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("marvik-doc-" + name + "-" + std::to_string(::getpid())))
      .string();
}

TEST(ReadDocument, TheBytesOrTheReasonWithThePath) {
  const std::string path = TempPath("file");
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // it is read.
  std::ofstream(path) << "a: 1\n";
  EXPECT_EQ(*ReadDocument(path), "a: 1\n");
  std::filesystem::remove(path);
  EXPECT_EQ(ReadDocument(path).error(), "open " + path + ": no such file or directory");
  EXPECT_EQ(ReadDocument("/").error(), "read /: a folder, not a regular file or a pipe");
  // This device never reaches an end, so the refusal has to name its kind rather than its size.
  EXPECT_EQ(ReadDocument("/dev/zero").error(),
            "read /dev/zero: a character device, not a regular file or a pipe");
}

TEST(ReadDocument, AtMostSixteenMebibytes) {
  const std::string path = TempPath("big");
  std::filesystem::remove(path);
  std::ofstream(path).close();
  // Resizing sets the length without writing the content. Exactly the limit is accepted, and one
  // byte more is refused.
  std::filesystem::resize_file(path, kMaxDocumentBytes);
  EXPECT_EQ(ReadDocument(path)->size(), kMaxDocumentBytes);
  std::filesystem::resize_file(path, kMaxDocumentBytes + 1);
  EXPECT_EQ(ReadDocument(path).error(), "read " + path + ": the document is larger than 16 MiB");
  std::filesystem::remove(path);
}

TEST(ReadDocument, AFifoIsReadOnceToItsEnd) {
  const std::string path = TempPath("fifo");
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO normally waits for the other end, so writing from this thread before reading
  // would block forever.
  std::thread writer([&path] { std::ofstream(path) << "containers: {}\n"; });
  base::Expected<std::string> text = ReadDocument(path);
  // Joins before any assertion can return from the test, as destroying a thread that is still
  // joinable ends the process.
  writer.join();
  std::filesystem::remove(path);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "containers: {}\n");
}

TEST(ParseDocument, TopLevelIsAMappingOrEmpty) {
  EXPECT_TRUE(ParseDocument(""));
  EXPECT_TRUE(ParseDocument("a: 1\n"));
  EXPECT_EQ(ParseDocument("[a]\n").error(),
            "yaml: the top level of the document must be a mapping");
  EXPECT_EQ(ParseDocument("text\n").error(),
            "yaml: the top level of the document must be a mapping");
}

// Scalars view the document's text, or what its parse kept beside it: the
// texts must outlive the Document that was parsed, for whoever holds the
// tree, whatever the style of the scalar and however short the text.
TEST(ParseDocument, TextsLiveAsLongAsTheTree) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a: b\n", "b"},
      {"a: 'it''s'\n", "it's"},
      {"a: \"t\\tx\"\n", "t\tx"},
      {"a: |\n  one\n  two\n", "one\ntwo\n"},
      {"a: >\n  one\n  two\n", "one two\n"},
      {"a: \"x\x7Fy\"\n", "x\x7Fy"},
      {"a: plain\n  folded\n", "plain folded"},
      {"a: &n long value that no short string holds\nb: *n\n",
       "long value that no short string holds"},
  };
  for (const auto& [text, want] : cases) {
    std::shared_ptr<const Value> tree;
    {
      base::Expected<Document> document = ParseDocument(text);
      ASSERT_TRUE(document) << text << ": " << document.error();
      // Takes the tree from a temporary copy. Both Documents are gone when the block closes, which
      // leaves this pointer alone to keep the texts alive.
      tree = Document(*document).tree;
    }
    ASSERT_NE(tree->Find("a"), nullptr) << text;
    EXPECT_EQ(tree->Find("a")->text, want) << text;
    // Only the last case has a b; the alias must read as the text of its anchor.
    if (const Value* alias = tree->Find("b")) {
      EXPECT_EQ(alias->text, want) << text;
    }
  }
}

// What is left places findings as the whole did: keys (mapping keys inside
// a key too), kinds and places stay, other texts are gone, and so is the
// text; a document that a copy shares is left whole.
TEST(KeepShapeOnly, KeepsKeysKindsAndPlacesAndLetsTheTextGo) {
  const std::string text =
      "containers:\n"
      "  web:\n"
      "    image: 'nginx:{v}'\n"
      "    env: {A: x}\n"
      "    ports: [\"80\"]\n"
      "  ? {k: v}\n"
      "  : ~\n";
  Document document = *ParseDocument(text);
  const Document copy = document;
  // The copy still shares the tree, so the call returns false and changes nothing.
  EXPECT_FALSE(KeepShapeOnly(document));
  EXPECT_EQ(document.Text(), text);
  EXPECT_EQ(document.Container("web")->Find("image")->text, "nginx:{v}");

  Document alone = *ParseDocument(text);
  ASSERT_TRUE(KeepShapeOnly(alone));
  EXPECT_EQ(alone.Text(), "");
  const Value* web = alone.Container("web");
  ASSERT_NE(web, nullptr) << "the index names the kept keys";
  const Value* image = web->Find("image");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::tuple(image->kind, image->text, image->line, image->column),
            std::tuple(Kind::Text, std::string_view(), 3, 12));
  EXPECT_EQ(web->Find("env")->Entries().at(0).key.text, "A");
  EXPECT_EQ(web->Find("env")->Entries().at(0).value.text, "");
  EXPECT_EQ(web->Find("ports")->Items().at(0).text, "");
  const Entry& complex = alone.Containers()->Entries().at(1);
  // This "v" is a value, but it sits inside a mapping used as a key, so its text is kept.
  EXPECT_EQ(complex.key.Entries().at(0).value.text, "v");
  EXPECT_EQ(complex.value.kind, Kind::Null);
}

TEST(ParseDocument, IndexesContainersByTheirWholeName) {
  const Document document = Parse(
      "containers:\n"
      "  web:\n    image: plain\n"
      "  web.blue:\n    image: blue\n"
      "  [a, b]: {}\n");
  // The dotted name is looked up whole, not as blue inside web, and the list used as a key beside
  // it does not disturb the index.
  ASSERT_NE(document.Container("web.blue"), nullptr);
  EXPECT_EQ(document.Container("web.blue")->Find("image")->text, "blue");
  EXPECT_EQ(document.Container("web")->Find("image")->text, "plain");
  EXPECT_EQ(document.Container("Web"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(document.Container("missing"), nullptr);
  EXPECT_EQ(Parse("containers: [web]\n").Container("web"), nullptr);
}

}  // namespace
}  // namespace marvik::config
