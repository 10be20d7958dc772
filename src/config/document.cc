#include "config/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"

namespace marvik::config {
namespace {

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

base::Error TooLarge(const std::string& path) {
  return {"read " + path + ": the document is larger than " +
          std::to_string(kMaxDocumentBytes >> 20) + " MiB"};
}

}  // namespace

bool ReadableOnce(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

base::Expected<std::string> ReadDocument(const std::string& path) {
  // A FIFO's open waits for its writer, as with any reader; anything else is
  // opened without waiting, so a device that would block is refused instead.
  struct stat st {};
  const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK)));
  if (!fd.valid()) return base::Error{base::PathErrorText("open", path, errno)};
  if (::fstat(fd.get(), &st) != 0) return base::Error{base::PathErrorText("stat", path, errno)};
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    return base::Error{"read " + path + ": " + FileKind(st.st_mode) +
                       ", not a regular file or a pipe"};
  }
  if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > kMaxDocumentBytes) {
    return TooLarge(path);
  }
  // Blocking reads from here on, for a pipe that was opened without waiting.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  // A file's size known, the text is read without growing past it.
  if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size) + 1);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (text.size() + static_cast<size_t>(n) > kMaxDocumentBytes) return TooLarge(path);
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return base::Error{base::PathErrorText("read", path, errno)};
    }
  }
}

const Value* Document::Containers() const { return Root().Find("containers"); }

const Value* Document::Container(const std::string& name) const {
  auto it = containerIndex->find(name);
  if (it == containerIndex->end()) return nullptr;
  return &Containers()->Entries()[it->second].value;
}

const std::string& Document::Text() const {
  static const std::string kNone;
  return parsed && parsed->store ? *StoredText(*parsed->store) : kNone;
}

namespace {

std::shared_ptr<const Document::Index> IndexContainers(const Value& root) {
  auto index = std::make_shared<Document::Index>();
  if (const Value* containers = root.Find("containers");
      containers != nullptr && containers->kind == Kind::Mapping) {
    index->reserve(containers->Entries().size());
    for (size_t i = 0; i < containers->Entries().size(); ++i) {
      const Value& key = containers->Entries()[i].key;
      if (key.kind == Kind::Text) index->emplace(key.text, i);
    }
  }
  return index;
}

}  // namespace

bool KeepShapeOnly(Document& document) {
  // The tree and parsed are the only holders: no copy of the document reads it.
  if (!document.parsed || document.parsed.use_count() != 2) return false;
  // ParseDocument made it as a changeable object.
  KeepShapeOnly(const_cast<ParsedYaml&>(*document.parsed));
  // The index viewed the names in the text that went.
  document.containerIndex = IndexContainers(document.Root());
  return true;
}

base::Expected<Document> ParseDocument(std::string text, FurtherDocuments further) {
  return ParseDocument(std::make_shared<const std::string>(std::move(text)), further);
}

base::Expected<Document> ParseDocument(std::shared_ptr<const std::string> text,
                                       FurtherDocuments further) {
  base::Expected<ParsedYaml> parsed = ParseYaml(std::move(text), further);
  if (!parsed) return base::Error{parsed.error()};
  if (parsed->root.kind != Kind::Null && parsed->root.kind != Kind::Mapping) {
    return base::Error{"yaml: the top level of the document must be a mapping"};
  }
  // The tree keeps the text its scalars view, whoever holds it. Not const:
  // KeepShapeOnly changes it when nothing else holds it.
  auto whole = std::make_shared<ParsedYaml>(std::move(*parsed));
  std::shared_ptr<const Value> tree(whole, &whole->root);
  return Document{std::move(tree), whole, IndexContainers(whole->root), whole->furtherLine,
                  whole->furtherColumn};
}

}  // namespace marvik::config
