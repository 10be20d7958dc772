/*
 * Turns a parsed configuration document into a list of findings, each with a place, a rule and a
 * flag that says whether it is refused. The checks for init, pod, the containers and the variables
 * each fill a local Checker and hand back its list, which FirstRefusal can reduce to one error.
 * Where substitution has taken place, a node travels together with its counterpart from before it,
 * so that a finding can point at the place in the file. The variable checks build a graph of which
 * value holds which name: its cycles must be found first, because the search for leftover
 * placeholders skips the names in them.
 */
#include "config/checks.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "base/words.h"
#include "config/container_keys.h"
#include "config/health.h"
#include "config/names.h"

namespace marvik::config {
namespace {

const std::vector<std::string> kTopKeys = {"init", "pod", "containers"};
const std::vector<std::string> kInitKeys = {"commands", "vars"};
const std::vector<std::string> kPodKeys = {"name", "args", "ports"};

// The node of the document before substitution that stands where this one
// stands after it, if the shapes agree that far.
const Value* ItemOrigin(const Value* origin, size_t i) {
  // A null origin gives null again, so once the shapes part at some node, everything below it has
  // no origin and findings there use the node's own place.
  if (origin == nullptr || origin->kind != Kind::List || i >= origin->Items().size())
    return nullptr;
  return &origin->Items()[i];
}
const Entry* EntryOrigin(const Value* origin, size_t i) {
  // Entries are paired by position and not by key, because substitution can change the text of a
  // key. This holds only while both trees keep their entries in the same order.
  if (origin == nullptr || origin->kind != Kind::Mapping || i >= origin->Entries().size()) {
    return nullptr;
  }
  return &origin->Entries()[i];
}

// Collects findings for one check. The methods take a node with its origin (null if there is none)
// and append to the list rather than stop, so one pass can report several problems.
class Checker {
 public:
  Findings findings;

  // A finding at the node's place (or at its origin's, the file's own).
  void Add(const Value& node, const Value* origin, Severity severity, Rule rule,
           std::string message, bool refused) {
    const Value& at = origin != nullptr && origin->line > 0 ? *origin : node;
    findings.push_back({at.line, at.column, severity, rule, std::move(message), refused});
  }
  void Refuse(const Value& node, const Value* origin, Rule rule, std::string message) {
    Add(node, origin, Severity::Error, rule, std::move(message), true);
  }

  void Invalid(const Value& node, const Value* origin, Rule rule, const std::string& path,
               const std::string& what) {
    Refuse(node, origin, rule, "Invalid value at " + path + " in config file: " + what);
  }

  void Text(const Value& node, const Value* origin, const std::string& path) {
    if (node.IsCollection()) {
      // Only a collection is the wrong kind here. A null or any other single value passes as a
      // text.
      Invalid(node, origin, Rule::WrongKind, path,
              std::string("expected a text, found ") + KindName(node.kind));
    } else if (node.text.find('\0') != std::string::npos) {
      Invalid(node, origin, Rule::NulByte, path, "it contains a NUL byte");
    }
  }

  // Whether node is null or of the wanted collection kind; a finding otherwise.
  bool Collection(const Value& node, const Value* origin, const std::string& path, Kind want) {
    // Null yields false without a finding: a key with nothing after it counts as absent. A caller
    // that gets false must not read the entries, and cannot tell from the result alone whether a
    // finding was added.
    if (node.kind == Kind::Null || node.kind == want) return node.kind == want;
    Invalid(node, origin, Rule::WrongKind, path,
            std::string("expected ") + KindName(want) + ", found " + KindName(node.kind));
    return false;
  }

  void List(const Value& node, const Value* origin, const std::string& path) {
    if (!Collection(node, origin, path, Kind::List)) return;
    for (size_t i = 0; i < node.Items().size(); ++i) {
      // The index in the path counts from 0, so the first command is "init.commands[0]".
      Text(node.Items()[i], ItemOrigin(origin, i), path + "[" + std::to_string(i) + "]");
    }
  }

  // A mapping of texts to texts (env, init.vars).
  void Mapping(const Value& node, const Value* origin, const std::string& path) {
    if (!Collection(node, origin, path, Kind::Mapping)) return;
    for (size_t i = 0; i < node.Entries().size(); ++i) {
      const Entry& entry = node.Entries()[i];
      const Entry* from = EntryOrigin(origin, i);
      if (entry.key.kind != Kind::Text) {
        Invalid(entry.key, from ? &from->key : nullptr, Rule::WrongKind, path,
                std::string("a name must be a text, found ") + KindName(entry.key.kind));
        // Without a text for a name there is no path to give the value, so the value of such an
        // entry is not checked.
        continue;
      }
      // The key can only fail for a NUL byte here, and the path stays that of the mapping, since
      // the name itself is at fault.
      Text(entry.key, from ? &from->key : nullptr, path);
      Text(entry.value, from ? &from->value : nullptr, path + "." + std::string(entry.key.text));
    }
  }

  // Picks the check by the kind a key is declared with. A kind other than Text or List is handled
  // as a mapping of texts.
  void Field(const Value& node, const Value* origin, const std::string& path, Kind want) {
    if (want == Kind::Text) {
      Text(node, origin, path);
    } else if (want == Kind::List) {
      List(node, origin, path);
    } else {
      Mapping(node, origin, path);
    }
  }

  // Keys of a record that marvik does not know: create reads past them.
  void UnknownKeys(const Value& map, const Value* origin, const std::vector<std::string>& known) {
    for (size_t i = 0; i < map.Entries().size(); ++i) {
      const Value& key = map.Entries()[i].key;
      const Entry* from = EntryOrigin(origin, i);
      const Value* at = from ? &from->key : nullptr;
      if (key.kind != Kind::Text) {
        // The last argument is false for both findings of this method, so FirstRefusal passes over
        // them although their severity is Error.
        Add(key, at, Severity::Error, Rule::UnknownKey,
            std::string("unknown key: a key must be a text, found ") + KindName(key.kind), false);
        continue;
      }
      if (std::find(known.begin(), known.end(), key.text) != known.end()) continue;
      const std::string name(key.text);
      std::string message = "unknown key '" + name + "'";
      // ClosestKey returns an empty string when nothing is near enough, and the message then
      // carries no suggestion.
      if (std::string close = ClosestKey(name, known); !close.empty()) {
        message += " (did you mean '" + close + "'?)";
      }
      Add(key, at, Severity::Error, Rule::UnknownKey, message, false);
    }
  }
};

// Fills a table where d[i][j] is the cost of turning the first i characters of a into the first j
// of b. The answer is the last cell, and time and memory grow with the product of the two lengths.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment: an exchange of two neighbours costs one.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Against an empty text, the cost is one removal or insertion per character, which gives the
  // first column and the first row.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two crossed neighbours build on the cell before both of them. "prots" against "ports" thus
      // costs 1, where two replacements would cost 2. The tests on i and j keep the indexes from
      // going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string ClosestKey(const std::string& key, const std::vector<std::string>& known) {
  // Keys are short; a long key is no typing mistake of one of them.
  if (key.size() > 64) return "";
  std::string best;
  // Starting at 3 with a strict comparison admits distances of 0 to 2. On a tie the earlier key in
  // known stays.
  size_t bestDistance = 3;
  for (const auto& candidate : known) {
    const size_t distance = EditDistance(Lower(key), Lower(candidate));
    const size_t longer = std::max(key.size(), candidate.size());
    // The distance must also be less than half of the longer text, so that short keys do not match
    // almost anything. "prt" is 2 away from "ports" and 4 < 5 accepts it; "nm" is also 2 away from
    // "name", but 4 < 4 fails.
    if (distance < bestDistance && 2 * distance < longer) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string Times(size_t count) {
  return count > 1 ? " (" + std::to_string(count) + " times)" : "";
}

// Walks the words with one piece of state: flag holds an option that still waits for its value.
// "--net host --network=x" gives "--net host" and "--network=x". An option that ends the line
// stays in flag and is never added.
std::vector<std::pair<std::string, size_t>> NetworkOptions(std::string_view args) {
  static constexpr std::string_view kFlags[] = {"--network", "--net"};
  base::FirstSeenCounts<std::string> options;
  base::WordReader words(args);
  std::string word;
  std::string flag;  // read before word, which is then its value
  while (words.Next(word)) {
    // The word after a bare option is its value whatever it looks like, so it is not tested as an
    // option itself. An empty value drops the option.
    if (!flag.empty()) {
      if (!word.empty()) options.Add(flag + " " + word);
      flag.clear();
      continue;
    }
    for (const std::string_view name : kFlags) {
      if (word == name) {
        // A bare option is only remembered here, since the next word completes it. In the joined
        // form the length test leaves out "--net=" with nothing behind it, and the test for '='
        // keeps "--network=x" from matching "--net" as well.
        flag = word;
      } else if (word.size() > name.size() + 1 && word.starts_with(name) &&
                 word[name.size()] == '=') {
        options.Add(word);
      }
    }
  }
  // Whether the line splits is known only after the last word, so options gathered before an error
  // are thrown away here.
  if (!words.error().empty()) return {};
  return options.Items();
}

std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> found;
  // The visitor gets a view into text, so each name is copied into the result. A name that occurs
  // twice is listed twice.
  ForEachPlaceholder(text, [&found](std::string_view name) { found.emplace_back(name); });
  return found;
}

Findings CheckInit(const Document& document) {
  Checker check;
  const Value* init = document.Root().Find("init");
  // A missing or null init is valid and gives no findings. The origin is null throughout, because
  // the nodes checked here carry the file's own places.
  if (init == nullptr || !check.Collection(*init, nullptr, "init", Kind::Mapping)) {
    return check.findings;
  }
  check.UnknownKeys(*init, nullptr, kInitKeys);
  if (const Value* commands = init->Find("commands")) {
    check.List(*commands, nullptr, "init.commands");
  }
  if (const Value* vars = init->Find("vars")) check.Mapping(*vars, nullptr, "init.vars");
  return check.findings;
}

Findings CheckPod(const Document& document) {
  Checker check;
  const Value* pod = document.Root().Find("pod");
  if (pod == nullptr || !check.Collection(*pod, nullptr, "pod", Kind::Mapping)) {
    return check.findings;
  }
  check.UnknownKeys(*pod, nullptr, kPodKeys);
  if (const Value* name = pod->Find("name")) {
    check.Text(*name, nullptr, "pod.name");
    // A collection was already reported by Text, and an empty or null name is let through without
    // a check of its form.
    if (name->kind == Kind::Text && !name->text.empty()) {
      if (base::Status valid = CheckName(NameKind::Pod, std::string(name->text)); !valid) {
        check.Refuse(*name, nullptr, Rule::BadName, valid.error());
      }
    }
  }
  if (const Value* args = pod->Find("args")) check.Text(*args, nullptr, "pod.args");
  if (const Value* ports = pod->Find("ports")) check.List(*ports, nullptr, "pod.ports");
  return check.findings;
}

// A health mapping's keys and values; its kind is checked as every field's.
void CheckHealth(Checker& check, const Value& health, const Value* origin,
                 const std::string& path) {
  // UnknownKeys wants a vector of strings, so the table of keys is converted once, on the first
  // call, and then kept.
  static const std::vector<std::string> known(kHealthKeys.begin(), kHealthKeys.end());
  check.UnknownKeys(health, origin, known);
  bool command = false;
  for (size_t i = 0; i < health.Entries().size(); ++i) {
    const Entry& field = health.Entries()[i];
    // Keys that are not texts were reported by UnknownKeys just above, and a value that is a
    // collection has no text to test.
    if (field.key.kind != Kind::Text || field.value.IsCollection()) continue;
    // Noted before the value is judged, so a cmd with a bad value is reported for that value and
    // not as missing too.
    command = command || field.key.text == "cmd";
    const std::string problem = HealthValueProblem(field.key.text, field.value.text);
    if (problem.empty()) continue;
    const Entry* from = EntryOrigin(origin, i);
    // The problem is a phrase that continues "it ", and an empty one means that the value is fine.
    check.Invalid(field.value, from ? &from->value : nullptr, Rule::HealthValue,
                  path + "." + std::string(field.key.text), "it " + problem);
  }
  // An empty mapping is let through. The need for a cmd starts with the first entry.
  if (!command && !health.Entries().empty()) {
    check.Invalid(health, origin, Rule::HealthValue, path,
                  "it has no cmd: a health check needs its command");
  }
}

// A container's settings that the keys' checks come back to.
struct Fields {
  // These point into the document's tree and are valid only as long as it is. Null means that the
  // key does not occur; an origin can be null even when its value is set.
  const Value* image = nullptr;
  const Value* imageOrigin = nullptr;
  const Value* health = nullptr;
  const Value* healthOrigin = nullptr;
};

// Every key of a container's settings: the unknown told, each known one's
// kind checked.
Fields CheckFields(Checker& check, const Value& settings, const Value* valueOrigin,
                   const std::string& path) {
  static const std::vector<std::string> known = [] {
    std::vector<std::string> keys;
    keys.reserve(kContainerKeys.size());
    for (const ContainerKey& key : kContainerKeys) keys.emplace_back(key.name);
    return keys;
  }();
  // This reports the keys that the loop below skips, so both need the same table of names.
  check.UnknownKeys(settings, valueOrigin, known);
  Fields fields;
  for (size_t i = 0; i < settings.Entries().size(); ++i) {
    const Entry& field = settings.Entries()[i];
    if (field.key.kind != Kind::Text) continue;
    const ContainerKey* key = FindContainerKey(field.key.text);
    if (key == nullptr) continue;
    const Entry* from = EntryOrigin(valueOrigin, i);
    const Value* fromValue = from ? &from->value : nullptr;
    // The kind comes from the key's table entry, so image and health have had their kinds checked
    // before CheckContainer looks at their contents.
    check.Field(field.value, fromValue, path + "." + std::string(field.key.text), key->kind);
    if (key->name == "image") {
      fields.image = &field.value;
      fields.imageOrigin = fromValue;
    } else if (key->name == "health") {
      fields.health = &field.value;
      fields.healthOrigin = fromValue;
    }
  }
  return fields;
}

// Goes from the outside in: the name, the kind of the settings, each field, then the contents of
// health and image. A bad name or a wrong kind ends the check, since the paths of later findings
// are built from the name and the fields need a mapping.
Findings CheckContainer(const Entry& entry, const Entry* origin) {
  Checker check;
  const Value* keyOrigin = origin ? &origin->key : nullptr;
  const Value* valueOrigin = origin ? &origin->value : nullptr;
  if (entry.key.kind != Kind::Text) {
    check.Invalid(
        entry.key, keyOrigin, Rule::WrongKind, "containers",
        std::string("a container name must be a text, found ") + KindName(entry.key.kind));
    return check.findings;
  }
  const std::string name(entry.key.text);
  if (base::Status valid = CheckName(NameKind::Container, name); !valid) {
    check.Refuse(entry.key, keyOrigin, Rule::BadName, valid.error());
    return check.findings;
  }
  const std::string path = "containers." + name;
  const Value& settings = entry.value;
  if (!check.Collection(settings, valueOrigin, path, Kind::Mapping)) {
    // Collection is silent about null, so the warning is given here. For another wrong kind it has
    // already added a finding, and a second one would only repeat it.
    if (settings.kind == Kind::Null) {
      check.Add(entry.key, keyOrigin, Severity::Warning, Rule::NoImage,
                "container " + name + " has no image and would be skipped", false);
    }
    return check.findings;
  }
  const Fields fields = CheckFields(check, settings, valueOrigin, path);
  const Value* image = fields.image;
  const Value* imageOrigin = fields.imageOrigin;
  // A health of another kind was reported by CheckFields, and a null one counts as not set.
  if (fields.health != nullptr && fields.health->kind == Kind::Mapping) {
    CheckHealth(check, *fields.health, fields.healthOrigin, path + ".health");
  }
  if (image == nullptr || image->kind != Kind::Text || image->text.empty()) {
    // An image that is a list or a mapping was already refused as the wrong kind. The warning is
    // for one that is absent, null or an empty text.
    if (image == nullptr || !image->IsCollection()) {
      check.Add(entry.key, keyOrigin, Severity::Warning, Rule::NoImage,
                "container " + name + " has no image and would be skipped", false);
    }
  } else if (base::Status valid = CheckImage(name, std::string(image->text)); !valid) {
    check.Refuse(*image, imageOrigin, Rule::BadImage, valid.error());
  }
  return check.findings;
}

Findings CheckTopLevel(const Document& document) {
  Checker check;
  // Unknown keys are not refused, so nothing that this check finds can make FirstRefusal fail.
  check.UnknownKeys(document.Root(), nullptr, kTopKeys);
  return check.findings;
}

Findings CheckContainers(const Document& substituted, const Document* origin) {
  const Value* containers = substituted.Containers();
  const Value* from = origin ? origin->Containers() : nullptr;
  Checker check;
  if (containers == nullptr || !check.Collection(*containers, from, "containers", Kind::Mapping)) {
    return check.findings;
  }
  for (size_t i = 0; i < containers->Entries().size(); ++i) {
    // Each container is checked by itself and its findings are appended in document order, which
    // decides the error that FirstRefusal picks. With a null from, EntryOrigin gives null for each
    // entry.
    Findings one = CheckContainer(containers->Entries()[i], EntryOrigin(from, i));
    check.findings.insert(check.findings.end(), one.begin(), one.end());
  }
  return check.findings;
}

namespace {

// Every text of node (keys too) with the node that stands there before substitution.
template <typename Visit>
void EachText(const Value& node, const Value* origin, Visit& visit) {
  // Walks depth first, a key before its value, and visits only nodes of kind Text. The recursion
  // is as deep as the document is nested.
  if (node.kind == Kind::Text) visit(node, origin);
  for (size_t i = 0; i < node.Items().size(); ++i) {
    EachText(node.Items()[i], ItemOrigin(origin, i), visit);
  }
  for (size_t i = 0; i < node.Entries().size(); ++i) {
    const Entry* from = EntryOrigin(origin, i);
    EachText(node.Entries()[i].key, from ? &from->key : nullptr, visit);
    EachText(node.Entries()[i].value, from ? &from->value : nullptr, visit);
  }
}

}  // namespace

namespace {

// "a and b", "a, b and c", at most a few names and then how many in all.
std::string NameList(const std::vector<std::string_view>& names) {
  constexpr size_t kShown = 6;
  std::string text;
  const size_t shown = std::min(names.size(), kShown);
  for (size_t i = 0; i < shown; ++i) {
    // The last name gets " and " only when the list is complete. With 8 names, six are joined by
    // commas and the next line adds " and 2 more".
    if (i > 0) text += i + 1 == shown && names.size() <= kShown ? " and " : ", ";
    text += names[i];
  }
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

// The variables and the placeholders their values hold, as a graph.
struct VariableGraph {
  // The keys are views into the names in vars, so vars must outlive the graph and stay unchanged.
  std::unordered_map<std::string_view, size_t> index;  // the first declaration of a name
  std::vector<std::vector<size_t>> edges;              // the variables a value holds

  explicit VariableGraph(const base::StringMap& vars) : edges(vars.size()) {
    // emplace keeps an existing entry, so a repeated name stays with its first position. The index
    // must be complete before the next loop, because a value can hold a variable declared further
    // down.
    for (size_t i = 0; i < vars.size(); ++i) index.emplace(vars[i].first, i);
    for (size_t i = 0; i < vars.size(); ++i) {
      ForEachBraced(vars[i].second, [&](size_t, size_t, std::string_view name) {
        // A name that is not declared gets no edge. A name held twice gets two edges, which does
        // no harm to the searches below.
        if (auto it = index.find(name); it != index.end()) edges[i].push_back(it->second);
      });
    }
  }

  // The strongly connected groups that hold a cycle, each in declaration
  // order (Tarjan's, with a stack of our own: a chain of variables may be long).
  std::vector<std::vector<size_t>> Cycles() const {
    const size_t n = edges.size();
    // order is the number a node gets on its first visit, with SIZE_MAX for not visited; low is
    // the smallest such number known to be reachable within its open group. For a -> b -> a, a
    // gets order 0 and b order 1 with low 0, so b stays on the stack until a is done and both form
    // one group.
    std::vector<size_t> order(n, SIZE_MAX);
    std::vector<size_t> low(n, 0);
    std::vector<bool> onStack(n, false);
    std::vector<size_t> stack;
    std::vector<std::pair<size_t, size_t>> calls;  // node, next edge
    std::vector<std::vector<size_t>> cycles;
    size_t counter = 0;
    for (size_t root = 0; root < n; ++root) {
      if (order[root] != SIZE_MAX) continue;
      calls.emplace_back(root, 0);
      while (!calls.empty()) {
        // v and e refer into the last element of calls. Adding or removing a call can invalidate
        // them, which is why the loop continues right after a push and copies v before the pop.
        auto& [v, e] = calls.back();
        if (e == 0 && order[v] == SIZE_MAX) {
          order[v] = low[v] = counter++;
          stack.push_back(v);
          onStack[v] = true;
        }
        if (e < edges[v].size()) {
          // The edge is advanced before the descent, so that the node resumes with its next edge
          // when it is on top again.
          const size_t w = edges[v][e++];
          if (order[w] == SIZE_MAX) {
            calls.emplace_back(w, 0);
          } else if (onStack[w]) {
            // Only a node still on the stack can belong to the same group. One that has left it is
            // part of a finished group and must not lower the value.
            low[v] = std::min(low[v], order[w]);
          }
          continue;
        }
        const size_t done = v;
        calls.pop_back();
        // This is the step that a recursive version would do on return: the caller takes over the
        // lowest number its callee reached.
        if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
        // A lower number means that the node belongs to a group opened earlier, so it stays on the
        // stack until that group's first node is done.
        if (low[done] != order[done]) continue;
        std::vector<size_t> group;
        for (;;) {
          const size_t w = stack.back();
          stack.pop_back();
          onStack[w] = false;
          group.push_back(w);
          if (w == done) break;
        }
        // A node alone in its group is a cycle only if its value holds its own name; other single
        // nodes are dropped.
        const bool selfLoop =
            std::find(edges[done].begin(), edges[done].end(), done) != edges[done].end();
        if (group.size() > 1 || selfLoop) {
          // CycleThrough relies on this order: it searches the group by bisection and starts from
          // its first element, the variable declared earliest.
          std::sort(group.begin(), group.end());
          cycles.push_back(std::move(group));
        }
      }
    }
    return cycles;
  }

  // The shortest way from the group's first variable back to it, within the group.
  std::vector<size_t> CycleThrough(const std::vector<size_t>& group) const {
    const size_t start = group.front();
    // Also serves as the set of visited nodes. The search goes breadth first, so the first edge
    // that leads back to start closes a shortest way.
    std::unordered_map<size_t, size_t> from;  // node: the node before it
    std::vector<size_t> queue = {start};
    for (size_t head = 0; head < queue.size(); ++head) {
      const size_t v = queue[head];
      for (size_t w : edges[v]) {
        // A node outside the group cannot lead back to start, so following it would be wasted
        // work.
        if (!std::binary_search(group.begin(), group.end(), w)) continue;
        if (w == start) {
          std::vector<size_t> path = {start};
          // Walks back from v and inserts each node right behind start, which turns the order
          // round. With 0 -> 1 -> 2 -> 0 and v = 2, path grows from {0} to {0, 2} and {0, 1, 2},
          // and then start is added at the end. For a variable that holds itself, the loop does
          // nothing and the path is {start, start}.
          for (size_t u = v; u != start; u = from.at(u)) path.insert(path.begin() + 1, u);
          path.push_back(start);
          return path;
        }
        if (from.emplace(w, v).second) queue.push_back(w);
      }
    }
    return {start, start};
  }
};

}  // namespace

// Marks the variables found in the containers' texts, then follows the graph from them. If a
// container holds {a} and the value of a holds {b}, both are used. For a repeated name only the
// first declaration is marked.
std::vector<bool> UsedVariables(const Document& origin, const base::StringMap& vars) {
  const VariableGraph graph(vars);
  // Held by a container's text, or by the value of a used variable,
  // wherever filling in finds it.
  std::vector<bool> used(vars.size(), false);
  std::vector<size_t> reached;
  if (const Value* containers = origin.Containers()) {
    auto collect = [&](const Value& text, const Value*) {
      std::optional<std::string_view> last;
      ForEachBraced(text.text, [&](size_t, size_t, std::string_view name) {
        // A run of the same name in one text needs only one lookup.
        if (name == last) return;
        last = name;
        auto it = graph.index.find(name);
        // A variable is marked when it is queued, here and in the loop below, so it is queued at
        // most once and variables in a cycle do not keep the loop going.
        if (it != graph.index.end() && !used[it->second]) {
          used[it->second] = true;
          reached.push_back(it->second);
        }
      });
    };
    EachText(*containers, nullptr, collect);
  }
  while (!reached.empty()) {
    const size_t v = reached.back();
    reached.pop_back();
    for (size_t w : graph.edges[v]) {
      if (!used[w]) {
        used[w] = true;
        reached.push_back(w);
      }
    }
  }
  return used;
}

Findings CheckVariables(const Document& substituted, const Document& origin,
                        const base::StringMap& vars) {
  return CheckVariables(substituted, origin, vars, UsedVariables(origin, vars));
}

namespace {

// Where init.vars declares each variable, for the findings about it: the
// key of its entry, or the document's root when it has none.
class DeclaredKeys {
 public:
  explicit DeclaredKeys(const Document& origin) : root_(origin.Root()) {
    declared_ = root_.Find("init");
    // Either step can find nothing, and the null that remains makes operator() fall back to the
    // root.
    declared_ = declared_ != nullptr ? declared_->Find("vars") : nullptr;
  }

  const Value& operator()(size_t i) const {
    // Position i in vars is taken as position i among the entries of init.vars, so both must have
    // the same order.
    if (declared_ != nullptr && i < declared_->Entries().size()) {
      return declared_->Entries()[i].key;
    }
    return root_;
  }

 private:
  // A reference into origin, as declared_ is a pointer into it, so the document must outlive this
  // object.
  const Value& root_;
  const Value* declared_ = nullptr;
};

// "a -> b -> a", with the middle of a long way left out.
std::string CycleWay(const base::StringMap& vars, const std::vector<size_t>& path) {
  std::string way;
  for (size_t i = 0; i < path.size(); ++i) {
    // Way of 12 entries: the first eight are written, then the dots; i becomes 10 and the loop's
    // increment takes it to 11, the last entry. The way thus still ends with the name it began
    // with. Up to 10 entries are written in full.
    if (i == 8 && path.size() > 10) {
      way += " -> ...";
      i = path.size() - 2;
      continue;
    }
    way += (i > 0 ? " -> " : "") + vars[path[i]].first;
  }
  return way;
}

// A finding for each cycle of variables; which variables are in one.
std::vector<bool> CheckCycles(Checker& check, const VariableGraph& graph,
                              const base::StringMap& vars, const DeclaredKeys& keyOf) {
  std::vector<bool> inCycle(vars.size(), false);
  for (const std::vector<size_t>& group : graph.Cycles()) {
    for (size_t v : group) inCycle[v] = true;
    // The way can be shorter than the list of names. If a and b hold each other and b and c do
    // too, all three are named, but the way is "a -> b -> a".
    const std::string way = CycleWay(vars, graph.CycleThrough(group));
    std::vector<std::string_view> names;
    names.reserve(group.size());
    for (size_t v : group) names.emplace_back(vars[v].first);
    check.Add(keyOf(group.front()), nullptr, Severity::Error, Rule::VarCycle,
              group.size() == 1
                  ? "init.vars." + vars[group.front()].first + " refers to itself: " + way
                  : "init.vars " + NameList(names) + " refer to each other in a cycle: " + way,
              false);
  }
  return inCycle;
}

// Placeholders left after substitution, once per name and text.
void CheckPlaceholdersLeft(Checker& check, const Document& substituted, const Document& origin,
                           const VariableGraph& graph, const std::vector<bool>& inCycle) {
  const Value* containers = substituted.Containers();
  if (containers == nullptr) return;
  auto left = [&](const Value& text, const Value* from) {
    // The counts are per text, so the same name in two texts gives two findings. The keys are
    // views into the text, which outlives this call.
    base::FirstSeenCounts<std::string_view> counts;
    ForEachPlaceholder(text.text, [&](std::string_view name) { counts.Add(name); });
    for (const auto& [name, count] : counts.Items()) {
      auto known = graph.index.find(name);
      if (known == graph.index.end()) {
        check.Add(
            text, from, Severity::Error, Rule::UndeclaredVar,
            "placeholder {" + std::string(name) + "} is not declared in init.vars" + Times(count),
            false);
      } else if (!inCycle[known->second]) {
        // For a name in a cycle nothing is added, since CheckCycles has reported the cause. What
        // remains is a matter of order: with a declared before b and "{a}" as the value of b, a
        // container's "{b}" becomes "{a}" and stays so.
        check.Add(text, from, Severity::Error, Rule::VarOrder,
                  "placeholder {" + std::string(name) + "} is left as written" + Times(count) +
                      ": a value holds it, and init.vars." + std::string(name) +
                      " is declared before that value's variable (a value takes only "
                      "variables declared after its own)",
                  false);
      }
    }
  };
  EachText(*containers, origin.Containers(), left);
}

}  // namespace

// used must come from the same vars, since it is read by position. The findings come in a fixed
// order: cycles, placeholders left, then unused variables.
Findings CheckVariables(const Document& substituted, const Document& origin,
                        const base::StringMap& vars, const std::vector<bool>& used) {
  Checker check;
  const VariableGraph graph(vars);
  const DeclaredKeys keyOf(origin);
  const std::vector<bool> inCycle = CheckCycles(check, graph, vars, keyOf);
  CheckPlaceholdersLeft(check, substituted, origin, graph, inCycle);
  for (size_t i = 0; i < vars.size(); ++i) {
    const std::string& name = vars[i].first;
    // Later declarations of a repeated name are skipped, so they do not add a warning. at cannot
    // throw, because the graph has indexed each name in vars. An unused variable in a cycle gets
    // this warning besides the error for the cycle.
    if (used[i] || graph.index.at(name) != i) continue;
    check.Add(keyOf(i), nullptr, Severity::Warning, Rule::UnusedVar,
              "init.vars." + name + " is never used: no container holds {" + name +
                  "}, nor the value of a variable that is used",
              false);
  }
  return check.findings;
}

std::vector<ContainerEntry> ContainerEntries(const Document& substituted, const Document* origin) {
  std::vector<ContainerEntry> entries;
  const Value* containers = substituted.Containers();
  if (containers == nullptr) return entries;
  const Value* from = origin != nullptr ? origin->Containers() : nullptr;
  for (size_t i = 0; i < containers->Entries().size(); ++i) {
    // The entries are borrowed from the two documents and are valid only as long as those are.
    entries.push_back({&containers->Entries()[i], EntryOrigin(from, i)});
  }
  return entries;
}

std::pair<int, int> FieldPlace(const ContainerEntry& container, std::string_view key) {
  const Value& settings = container.entry->value;
  const Value* origin = container.origin ? &container.origin->value : nullptr;
  for (size_t i = 0; i < settings.Entries().size(); ++i) {
    // The first entry with this key decides, and a key that is not a text never matches.
    if (settings.Entries()[i].key.kind != Kind::Text || settings.Entries()[i].key.text != key) {
      continue;
    }
    const Entry* from = EntryOrigin(origin, i);
    const Value& at = from != nullptr ? from->value : settings.Entries()[i].value;
    return {at.line, at.column};
  }
  // Reached only when the container has no such key.
  const Value& name = container.origin ? container.origin->key : container.entry->key;
  return {name.line, name.column};
}

base::Status FirstRefusal(const Findings& findings) {
  for (const Finding& finding : findings) {
    // The flag decides and not the severity: an unknown key is an Error, yet it is passed over
    // here.
    if (finding.refused) return base::Error{finding.message};
  }
  return {};
}

}  // namespace marvik::config
