#include "spi/common/spi_names.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "spi/common/spi_kept.h"
#include "spi/common/spi_lock.h"

namespace spi {

namespace {

constexpr size_t kRoom = sizeof(FileInfo::filename) - 1;  // 199, path and name alike

bool IsAsciiText(const std::string &s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::wstring AnsiToWide(const std::string &s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// The UTF-8 name's components: its separators are single bytes ("/" and
// "\\" never occur inside a character's bytes).
std::vector<std::string> Utf8Parts(const std::string &s) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == '/' || c == '\\')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// At most `room` bytes of s, cut between characters.
std::string CutTo(const std::string &s, size_t room) {
  return s.substr(0, FittingLength(s.data(), s.size(), room));
}

// "name (n).ext" in at most `room` bytes: the stem is cut to make room.
std::string Numbered(const std::string &name, bool file, unsigned n, size_t room) {
  size_t dot = std::string::npos;
  if (file) {
    for (CharCursor at(name); at.More(); at.Next())
      if (at.Single() == '.' && at.At() > 0) dot = at.At();
  }
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  const std::string stem = name.substr(0, dot == std::string::npos ? name.size() : dot);
  const std::string number = "(" + std::to_string(n) + ")";
  if (number.size() + 1 + ext.size() <= room) {
    std::string cut = CutTo(stem, room - number.size() - 1 - ext.size());
    return (cut.empty() ? number : cut + " " + number) + ext;
  }
  return number;
}

uint32_t HashOf(const std::string &s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

}  // namespace

std::string UpperName(const std::string &s) {
  std::string out(s);
  if (IsAsciiText(s)) {
    for (char &c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  const int n = LCMapStringA(LOCALE_SYSTEM_DEFAULT, LCMAP_UPPERCASE, s.data(),
                             static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return out;
  out.assign(static_cast<size_t>(n), '\0');
  LCMapStringA(LOCALE_SYSTEM_DEFAULT, LCMAP_UPPERCASE, s.data(), static_cast<int>(s.size()),
               &out[0], n);
  return out;
}

namespace {

// One folder or name of a member, as the rule gave it.
struct Comp {
  std::string out;  // the rule's component
  std::string key;  // "U" + out when unchanged, else "C" + what was stored
  bool changed;
};

std::vector<Comp> CompsOf(const std::string &stored, const std::string &utf8,
                          const std::string &fallback) {
  std::vector<Comp> comps;
  SplitParts split;
  if (!SplitMemberParts(stored, &split)) {
    // Not a file's name by the rule, yet listed: its own name as given.
    Comp c;
    c.out = fallback.empty() ? "_" : fallback;
    c.key = "C" + stored;
    c.changed = true;
    comps.push_back(std::move(c));
    return comps;
  }
  // The stored components the rule's were made from.
  const bool fromUtf8 = !utf8.empty();
  std::vector<std::string> raw = fromUtf8 ? Utf8Parts(utf8) : split.parts;
  // A conversion that did not keep the components apart: every component
  // counts as changed, known by its converted bytes.
  const bool aligned = raw.size() == split.parts.size();
  if (!aligned) raw = split.parts;
  size_t next = 0;  // the first component not yet part of a reported one
  auto comp = [&](const std::string &out, size_t from) {
    Comp c;
    c.out = out;
    // The stored components it stands for: those the rule dropped before
    // it ("", "." aside: they name nothing), and its own.
    std::string segment;
    bool dropped = false;
    for (size_t i = next; i < from; ++i) {
      if (raw[i].empty() || raw[i] == ".") continue;
      dropped = true;
      segment += raw[i];
      segment += '/';
    }
    segment += raw[from];
    next = from + 1;
    bool same;
    if (!aligned || dropped)
      same = false;
    else if (!fromUtf8 || IsAsciiText(raw[from]))
      same = out == raw[from];
    else
      same = AnsiToWide(out) == Utf8ToWide(raw[from]);
    c.changed = !same;
    c.key = same ? "U" + out : std::string("C") + (fromUtf8 ? "u" : "a") + segment;
    comps.push_back(std::move(c));
  };
  for (size_t j = 0; j < split.folders.size(); ++j) comp(split.folders[j], split.folderFrom[j]);
  comp(split.leaf, split.parts.size() - 1);
  return comps;
}

}  // namespace

// What Add gathers for Finish. Most names are plain ASCII the rule keeps:
// those are only kept as text, in one block, and only looked at again when
// some names meet. Of the others, their folders and then their name as the
// rule gave them, whether the rule changed each, and what tells one stored
// component from another.
struct NameTable::Build {
  size_t count = 0;
  // Indexed: the plain names, each ended by "\0", and per member where in
  // `plain` (UINT32_MAX for another name).
  std::string plain;
  std::vector<uint32_t> plainAt;
  // Not indexed: hashes of the plain names, their folders' once per run of
  // members in one folder (PlainNamesMeet); the names are asked for again
  // only when some meet.
  std::vector<uint64_t> files;
  std::vector<std::pair<uint64_t, uint64_t>> folders;  // upper-cased, as stored
  std::string lastFolder;
  std::vector<std::vector<Comp>> others;   // the other members' components, in order
  std::vector<uint32_t> otherAt;           // and which members they are
  std::vector<std::vector<Comp>> members;  // every member's, once names meet
  bool allPlain = true;
};

namespace {

uint64_t Hash64(const char *p, size_t n, bool upper) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i] == '/' ? '\\' : p[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

}  // namespace

NameTable::NameTable(bool indexed) : indexed_(indexed), build_(new Build) {}
NameTable::~NameTable() = default;

void NameTable::Add(const Member &m) {
  FileInfo rec;
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.method, m.method.data(), std::min<size_t>(m.method.size(), 8));
  rec.position = m.position;
  rec.compsize = m.compsize;
  rec.filesize = m.filesize;
  rec.timestamp = m.timestamp;
  rec.crc = m.crc;
  if (m.stored.empty())
    Add(JoinPath(m.path, m.name), m.utf8, m.name, rec);
  else
    Add(m.stored, m.utf8, m.name, rec);
}

void NameTable::Add(const std::string &stored, const std::string &utf8, const std::string &name,
                    const FileInfo &rec) {
  Build &b = *build_;
  const size_t i = b.count++;
  const bool plain = IsPlainName(stored) && (utf8.empty() || utf8 == stored);
  if (!plain) {
    b.allPlain = false;
    b.others.push_back(CompsOf(stored, utf8, name));
    b.otherAt.push_back(static_cast<uint32_t>(i));
  }
  if (!indexed_) {
    if (!plain) return;
    b.files.push_back(Hash64(stored.data(), stored.size(), true));
    size_t dir = stored.size();
    while (dir > 0 && stored[dir - 1] != '/' && stored[dir - 1] != '\\') --dir;
    // Members of one folder come together: its folders are counted once.
    if (b.lastFolder.size() == dir && stored.compare(0, dir, b.lastFolder) == 0) return;
    b.lastFolder.assign(stored, 0, dir);
    for (size_t k = 0; k < dir; ++k)
      if (stored[k] == '/' || stored[k] == '\\')
        b.folders.emplace_back(Hash64(stored.data(), k, true), Hash64(stored.data(), k, false));
    return;
  }
  if (plain && b.plain.size() + stored.size() < UINT32_MAX) {
    b.plainAt.push_back(static_cast<uint32_t>(b.plain.size()));
    b.plain += stored;
    b.plain += '\0';
  } else {
    b.plainAt.push_back(UINT32_MAX);
    if (plain) {  // past 4 GiB of names: taken the long way
      b.others.push_back(CompsOf(stored, utf8, name));
      b.otherAt.push_back(static_cast<uint32_t>(i));
    }
  }
  Entry e{};
  std::memcpy(e.method, rec.method, sizeof e.method);
  e.position = rec.position;
  e.compsize = rec.compsize;
  e.filesize = rec.filesize;
  e.timestamp = rec.timestamp;
  e.crc = rec.crc;
  entries_.push_back(e);
}

void NameTable::Reserve(size_t n) {
  Build &b = *build_;
  if (indexed_) {
    b.plainAt.reserve(n);
    entries_.reserve(n);
  } else {
    b.files.reserve(n);
  }
}

void NameTable::SetPosition(size_t i, uint32_t position) {
  // Not indexed, positions are asked for again with the names (Finish).
  if (indexed_) entries_[i].position = position;
}

size_t NameTable::Count() const { return build_ ? build_->count : count_; }

void NameTable::Finish(const Refetch &refetch) {
  Build &b = *build_;
  count_ = b.count;
  if (!indexed_ && b.allPlain && !PlainNamesMeet()) {
    // Nothing to tell apart: every name is the rule's own.
    plain_ = true;
    build_.reset();
    return;
  }
  if (!indexed_) entries_.assign(count_, Entry{});
  b.members.resize(count_);
  std::string stored;
  for (size_t i = 0, other = 0; i < count_; ++i) {
    const bool isOther = other < b.otherAt.size() && b.otherAt[other] == i;
    if (!indexed_) {
      uint32_t position = 0;
      refetch(i, &stored, &position);
      entries_[i].position = position;
      b.members[i] = isOther ? std::move(b.others[other++]) : CompsOf(stored, std::string(), "_");
    } else if (isOther) {
      b.members[i] = std::move(b.others[other++]);
    } else {
      b.members[i] = CompsOf(std::string(b.plain.c_str() + b.plainAt[i]), std::string(), "_");
    }
  }
  std::string().swap(b.plain);
  Assign();
}

void NameTable::Assign() {
  Build &b = *build_;
  const size_t n = b.members.size();
  // Folders (index 0: the archive's root) and files as met in archive order.
  struct Folder {
    uint32_t parent;
    const Comp *comp;
    size_t ruleEnd;  // the rule's folder path's length up to here
    size_t maxEnd;   // the longest rule folder path through here
    std::string name;
    bool named;
  };
  std::vector<Folder> folders(1, Folder{0, nullptr, 0, 0, std::string(), true});
  std::unordered_map<std::string, uint32_t> folderOf, fileOf;
  struct Claim {
    bool folder;
    uint32_t id;  // folder index, or the index of the file's first member
    uint32_t parent;
  };
  std::vector<Claim> claims;
  std::vector<uint32_t> memberFolder(n), memberFile(n);
  std::vector<std::string> fileName(n);
  std::vector<char> fileNamed(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<Comp> &comps = b.members[i];
    uint32_t parent = 0;
    size_t end = 0;
    for (size_t j = 0; j + 1 < comps.size(); ++j) {
      const Comp &c = comps[j];
      end += (j ? 1 : 0) + c.out.size();
      // Folders the rule kept are one folder whatever their case.
      const std::string key = U32(parent) + (c.changed ? c.key : "U" + UpperName(c.out));
      auto it = folderOf.find(key);
      if (it == folderOf.end()) {
        const uint32_t id = static_cast<uint32_t>(folders.size());
        folders.push_back(Folder{parent, &c, end, end, std::string(), false});
        it = folderOf.emplace(key, id).first;
        claims.push_back(Claim{true, id, parent});
      }
      parent = it->second;
    }
    memberFolder[i] = parent;
    for (uint32_t f = parent; f != 0; f = folders[f].parent)
      folders[f].maxEnd = std::max(folders[f].maxEnd, end);
    const std::string key = U32(parent) + comps.back().key;
    auto it = fileOf.find(key);
    if (it == fileOf.end()) {
      it = fileOf.emplace(key, static_cast<uint32_t>(i)).first;
      claims.push_back(Claim{false, static_cast<uint32_t>(i), parent});
    }
    memberFile[i] = it->second;
  }

  // Names taken in each folder, upper-cased, and the next number to try
  // for a name met again.
  std::unordered_map<std::string, char> taken;
  std::unordered_map<std::string, unsigned> nextNumber;
  auto compOf = [&](const Claim &c) -> const Comp & {
    return c.folder ? *folders[c.id].comp : b.members[c.id].back();
  };
  auto give = [&](const Claim &c, const std::string &name) {
    if (c.folder) {
      folders[c.id].name = name;
      folders[c.id].named = true;
    } else {
      fileName[c.id] = name;
      fileNamed[c.id] = 1;
    }
  };
  // Names the rule kept first: a changed name never takes one of them.
  for (const Claim &c : claims) {
    const Comp &comp = compOf(c);
    if (comp.changed) continue;
    if (taken.emplace(U32(c.parent) + UpperName(comp.out), 1).second) give(c, comp.out);
  }
  auto pathLength = [&](uint32_t f) {
    size_t len = 0;
    for (; f != 0; f = folders[f].parent)
      len += folders[f].name.size() + (folders[f].parent ? 1 : 0);
    return len;
  };
  for (const Claim &c : claims) {
    if (c.folder ? folders[c.id].named : fileNamed[c.id] != 0) continue;
    const Comp &comp = compOf(c);
    const std::string base = U32(c.parent) + UpperName(comp.out);
    if (comp.changed && taken.emplace(base, 1).second) {
      give(c, comp.out);
      continue;
    }
    // A folder's number must leave its deepest members' path within the
    // record's field: its name may grow by what the path has to spare.
    size_t room = kRoom;
    if (c.folder) {
      const Folder &f = folders[c.id];
      const size_t before = pathLength(c.parent) + (c.parent ? 1 : 0);
      const size_t below = f.maxEnd - f.ruleEnd;
      room = before + below < kRoom ? kRoom - before - below : 0;
      if (room < comp.out.size()) room = comp.out.size();
    }
    unsigned &number = nextNumber[base];
    if (number < 2) number = 2;
    for (;; ++number) {
      const std::string candidate = Numbered(comp.out, !c.folder, number, room);
      if (taken.emplace(U32(c.parent) + UpperName(candidate), 1).second) {
        give(c, candidate);
        ++number;
        break;
      }
    }
  }

  // The compact table: folders' and members' names in one pool.
  nodes_.assign(folders.size(), Node{0, 0, 0});
  for (size_t f = 1; f < folders.size(); ++f) {
    nodes_[f].parent = folders[f].parent;
    nodes_[f].nameOff = static_cast<uint32_t>(pool_.size());
    nodes_[f].nameLen = static_cast<uint16_t>(folders[f].name.size());
    pool_ += folders[f].name;
  }
  for (size_t i = 0; i < n; ++i) {
    Entry &e = entries_[i];
    e.node = memberFolder[i];
    const std::string &leaf = fileName[memberFile[i]];
    e.leafOff = static_cast<uint32_t>(pool_.size());
    e.leafLen = static_cast<uint16_t>(leaf.size());
    pool_ += leaf;
    // Renamed when a folder or the name is not the rule's.
    const std::vector<Comp> &comps = b.members[i];
    bool renamed = leaf != comps.back().out;
    e.leafRenamed = renamed;
    size_t j = comps.size() - 1;
    for (uint32_t f = e.node; f != 0 && !renamed; f = folders[f].parent)
      renamed = j == 0 || folders[f].name != comps[--j].out;
    e.renamed = renamed;
  }
  build_.reset();
  if (!indexed_) return;

  byPosition_.resize(n);
  for (size_t i = 0; i < n; ++i) byPosition_[i] = static_cast<uint32_t>(i);
  std::stable_sort(byPosition_.begin(), byPosition_.end(), [&](uint32_t a, uint32_t c) {
    return entries_[a].position < entries_[c].position;
  });
  size_t slots = 16;
  while (slots < n + n / 2) slots *= 2;
  fullHash_.assign(slots, Slot{0, 0});
  leafHash_.assign(slots, Slot{0, 0});
  for (size_t i = 0; i < n; ++i) {
    Index(&fullHash_, i, UpperName(FullName(i)));
    Index(&leafHash_, i, UpperName(Name(i)));
  }
}

bool NameTable::PlainNamesMeet() {
  // Plain names keep their text, so two meet only when, upper-cased, they
  // are the same file's name (the same stored name twice, or names alike
  // but for case) or a file's name is a folder's; and folders alike but for
  // case are one folder shown under one of their names. Any such case is
  // left to the full assignment; 64-bit hashes tell the rest apart.
  Build &b = *build_;
  std::vector<uint64_t> &files = b.files;
  std::vector<std::pair<uint64_t, uint64_t>> &folders = b.folders;
  std::sort(files.begin(), files.end());
  if (std::adjacent_find(files.begin(), files.end()) != files.end()) return true;
  std::sort(folders.begin(), folders.end());
  for (size_t i = 1; i < folders.size(); ++i)
    if (folders[i].first == folders[i - 1].first && folders[i].second != folders[i - 1].second)
      return true;
  for (const auto &f : folders)
    if (std::binary_search(files.begin(), files.end(), f.first)) return true;
  return false;
}

void NameTable::Shrink() {
  std::vector<std::pair<uint32_t, std::string>> renames;
  if (!plain_) {
    // The first member listed at a position answers for it, as in AtPosition.
    std::vector<uint32_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      return entries_[x].position < entries_[y].position;
    });
    for (size_t k = 0; k < order.size(); ++k) {
      const Entry &e = entries_[order[k]];
      if (k > 0 && entries_[order[k - 1]].position == e.position) continue;
      if (e.leafRenamed) renames.emplace_back(e.position, Name(order[k]));
    }
  }
  renames_.swap(renames);
  std::vector<Entry>().swap(entries_);
  std::vector<Node>().swap(nodes_);
  std::string().swap(pool_);
}

bool NameTable::RenamedAt(uint32_t position, std::string *name) const {
  if (indexed_) {
    const size_t i = AtPosition(position);
    if (i == npos || !entries_[i].leafRenamed) return false;
    *name = Name(i);
    return true;
  }
  auto it = std::lower_bound(
      renames_.begin(), renames_.end(), position,
      [](const std::pair<uint32_t, std::string> &r, uint32_t p) { return r.first < p; });
  if (it == renames_.end() || it->first != position) return false;
  *name = it->second;
  return true;
}

void NameTable::Index(std::vector<Slot> *table, size_t i, const std::string &upper) const {
  const bool full = table == &fullHash_;
  if (Lookup(*table, upper, full) != npos) return;  // the first member keeps it
  const uint32_t h = HashOf(upper);
  const size_t mask = table->size() - 1;
  size_t at = h & mask;
  while ((*table)[at].member1 != 0) at = (at + 1) & mask;
  (*table)[at] = Slot{static_cast<uint32_t>(i + 1), h};
}

size_t NameTable::Lookup(const std::vector<Slot> &table, const std::string &upper,
                         bool full) const {
  if (table.empty()) return npos;
  const uint32_t h = HashOf(upper);
  const size_t mask = table.size() - 1;
  for (size_t at = h & mask; table[at].member1 != 0; at = (at + 1) & mask) {
    if (table[at].hash != h) continue;
    const size_t i = table[at].member1 - 1;
    if (UpperName(full ? FullName(i) : Name(i)) == upper) return i;
  }
  return npos;
}

std::string NameTable::Path(size_t i) const {
  std::vector<uint32_t> chain;
  for (uint32_t f = entries_[i].node; f != 0; f = nodes_[f].parent) chain.push_back(f);
  std::string path;
  for (size_t k = chain.size(); k-- > 0;) {
    if (!path.empty()) path += '\\';
    path.append(pool_, nodes_[chain[k]].nameOff, nodes_[chain[k]].nameLen);
  }
  return path;
}

std::string NameTable::Name(size_t i) const {
  return pool_.substr(entries_[i].leafOff, entries_[i].leafLen);
}

std::string NameTable::FullName(size_t i) const { return JoinPath(Path(i), Name(i)); }

void NameTable::Record(size_t i, FileInfo *rec) const {
  const Entry &e = entries_[i];
  std::memset(rec, 0, sizeof *rec);
  std::memcpy(rec->method, e.method, sizeof e.method);
  rec->position = e.position;
  rec->compsize = e.compsize;
  rec->filesize = e.filesize;
  rec->timestamp = e.timestamp;
  const std::string path = Path(i);
  SetField(rec->path, sizeof rec->path, path.data(), path.size());
  SetField(rec->filename, sizeof rec->filename, pool_.data() + e.leafOff, e.leafLen);
  rec->crc = e.crc;
}

size_t NameTable::AtPosition(uint32_t position) const {
  auto it = std::lower_bound(byPosition_.begin(), byPosition_.end(), position,
                             [&](uint32_t i, uint32_t p) { return entries_[i].position < p; });
  if (it == byPosition_.end() || entries_[*it].position != position) return npos;
  return *it;
}

size_t NameTable::Find(const char *filename, bool ignoreCase) const {
  const std::string wanted = RequestedName(filename);
  const std::string upper = UpperName(wanted);
  // Reported names differ whatever their case: one member at most has it.
  size_t i = Lookup(fullHash_, upper, true);
  if (i != npos && (ignoreCase || FullName(i) == wanted)) return i;
  if (FindSingle(wanted, '\\') != std::string::npos)
    return npos;  // a request with a folder names it
  i = Lookup(leafHash_, upper, false);
  if (i == npos || ignoreCase || Name(i) == wanted) return i;
  // Names alike but for case in several folders, asked for with case.
  for (size_t k = 0; k < entries_.size(); ++k)
    if (Name(k) == wanted) return k;
  return npos;
}

size_t NameTable::Bytes() const {
  size_t renamed = renames_.capacity() * sizeof(renames_[0]);
  for (const auto &r : renames_) renamed += r.second.capacity() > 15 ? r.second.capacity() : 0;
  return renamed + entries_.capacity() * sizeof(Entry) + nodes_.capacity() * sizeof(Node) +
         pool_.capacity() + byPosition_.capacity() * sizeof(uint32_t) +
         (fullHash_.capacity() + leafHash_.capacity()) * sizeof(Slot);
}

std::shared_ptr<NameTable> TableOf(const std::vector<Member> &members, bool indexed) {
  std::shared_ptr<NameTable> table = std::make_shared<NameTable>(indexed);
  table->Reserve(members.size());
  for (const Member &m : members) table->Add(m);
  table->Finish([&](size_t i, std::string *stored, uint32_t *position) {
    const Member &m = members[i];
    *stored = m.stored.empty() ? JoinPath(m.path, m.name) : m.stored;
    *position = m.position;
  });
  return table;
}

// --- the table kept ------------------------------------------------------------

bool KeyOf(const char *path, uint64_t base, uint64_t size, uint64_t written, ArchiveKey *key) {
  if (!path || !*path) return false;
  char full[MAX_PATH * 2];
  const DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return false;
  key->path = UpperName(std::string(full, n));
  key->base = base;
  key->size = size;
  key->written = written;
  return true;
}

bool KeyOf(const char *path, uint64_t base, ArchiveKey *key) {
  if (!path || !*path) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  return KeyOf(path, base, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
               (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime,
               key);
}

namespace {

// One per plug-in (every plug-in links its own copy of this library); freed
// with the plug-in, and made again from a listing after it is loaded again.
class KeptNames {
 public:
  KeptNames() = default;
  KeptNames(const KeptNames &) = delete;
  KeptNames &operator=(const KeptNames &) = delete;
  std::shared_ptr<const NameTable> Get(const ArchiveKey &key) {
    Locked hold(lock_);
    if (table_ && key.path == key_.path && key.base == key_.base && key.size == key_.size &&
        key.written == key_.written)
      return table_;
    return nullptr;
  }
  void Put(const ArchiveKey &key, std::shared_ptr<const NameTable> table) {
    // Copied before the lock is taken: nothing that can throw runs inside it.
    ArchiveKey copy = key;
    Locked hold(lock_);
    std::swap(key_, copy);
    table_.swap(table);
  }

 private:
  Lock lock_;
  ArchiveKey key_;
  std::shared_ptr<const NameTable> table_;
};

KeptNames &TheKept() { return Kept<KeptNames>(); }

}  // namespace

std::shared_ptr<const NameTable> KeptTable(const ArchiveKey &key) { return TheKept().Get(key); }

void KeepTable(const ArchiveKey &key, std::shared_ptr<const NameTable> table) {
  TheKept().Put(key, std::move(table));
}

}  // namespace spi
