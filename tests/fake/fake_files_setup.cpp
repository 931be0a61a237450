// The test side of the fake file system: building trees, drives and
// faults, and looking at what the program left behind.
#include <algorithm>

#include "fake/fake_files.h"
#include "fake/fake_files_entries.h"
#include "fake/fake_system.h"

namespace velk::fake {

// Builds, changes and inspects the in-memory tree on behalf of a test. The methods that take a
// path turn it into drive and parts with Resolve, or into a parent and an entry with Find, and
// then work on the shared Entry objects directly. AddFile is the centre of the building side: it
// has AddDirectory supply the parents, reuses or makes the entry, and keeps the drive's free space
// in step. AppendToFile rewrites a file through it. The inspecting methods answer a failed lookup
// with an empty or marker value.
std::shared_ptr<FakeFiles::Entry> FakeFiles::MakeDirectory(
    Entry& parent, const std::string& name, std::uint8_t attributes) {
  auto dir = std::make_shared<Entry>();
  dir->name = name;
  // The directory bit is ORed in because IsDirectory looks at nothing else; a caller may pass just
  // the extra bits.
  dir->attributes = static_cast<std::uint8_t>(attributes | kAttrDirectory);
  dir->stamp = system_.StampNow();
  // New entries go to the end and do not reuse the null slots that Detach leaves, so List gives
  // files and directories in order of creation.
  parent.children.push_back(dir);
  return dir;
}

// Makes an empty file without looking for one of the same name, so the caller must have looked
// first, as AddFile does.
std::shared_ptr<FakeFiles::Entry> FakeFiles::MakeFile(Entry& parent,
                                                      const std::string& name) {
  auto file = std::make_shared<Entry>();
  file->name = name;
  file->attributes = kAttrArchive;
  file->stamp = system_.StampNow();
  parent.children.push_back(file);
  return file;
}

void FakeFiles::AddDrive(char letter) {
  // 'c' and 'C' both give 2. A character that is no letter falls outside the table, such as '1'
  // with -16, and is turned away below.
  const int index = UpperAscii(std::string(1, letter))[0] - 'A';
  if (index < 0 || index >= static_cast<int>(drives_.size())) return;
  auto& slot = drives_[static_cast<std::size_t>(index)];
  if (!slot) {
    slot = std::make_unique<Drive>();
    // A new Entry has no attributes, and without this bit the root would not count as a directory
    // in List or IsDirectory.
    slot->root->attributes = kAttrDirectory;
    slot->root->stamp = system_.StampNow();
  }
}

void FakeFiles::RemoveDrive(char letter) {
  const int index = UpperAscii(std::string(1, letter))[0] - 'A';
  if (index < 0 || index >= static_cast<int>(drives_.size())) return;
  // Entries are shared pointers, so one that an open handle still holds outlives the drive.
  drives_[static_cast<std::size_t>(index)].reset();
}

// Walks down from the root and creates what is missing. Below a newly made directory everything is
// new, so a file in the way is met before anything has been created. The root itself has no parts
// and succeeds at once.
bool FakeFiles::AddDirectory(const std::string& path, std::uint8_t attributes) {
  const Resolved r = Resolve(path, false);
  if (r.error != 0) return false;
  std::shared_ptr<Entry> dir = DriveAt(r.drive)->root;
  for (std::size_t i = 0; i < r.parts.size(); ++i) {
    std::shared_ptr<Entry> next = dir->Child(r.parts[i]);
    if (!next) {
      // Only a newly created last part takes the caller's attributes; new parents are plain
      // directories, and existing ones keep what they have.
      const bool last = i + 1 == r.parts.size();
      next =
          MakeDirectory(*dir, r.parts[i], last ? attributes : kAttrDirectory);
    }
    if (!next->IsDirectory()) return false;
    dir = next;
  }
  return true;
}

bool FakeFiles::AddFile(const std::string& path,
                        std::vector<std::uint8_t> bytes,
                        std::uint8_t attributes,
                        std::optional<PackedTime> stamp) {
  const Resolved r = Resolve(path, false);
  // A root and a path that ends in a separator name no file.
  if (r.error != 0 || r.parts.empty() || r.trailing) return false;
  std::vector<std::string> dir_parts(r.parts.begin(), r.parts.end() - 1);
  // The parents must exist before Find can return one. For C:\DOS\X.EXE this creates C:\DOS; for
  // C:\X.EXE there is nothing to create.
  if (!dir_parts.empty() && !AddDirectory(FullPath(r.drive, dir_parts))) {
    return false;
  }
  const Lookup l = Find(FullPath(r.drive, r.parts));
  if (l.error != 0 || !l.parent) return false;
  std::shared_ptr<Entry> file = l.entry;
  if (file && file->IsDirectory()) return false;
  // An existing entry is refilled, not replaced, so it keeps its place in the listing and its lock
  // error.
  if (!file) file = MakeFile(*l.parent, l.name);
  Drive* d = DriveAt(r.drive);
  // The old size is given back before the new one is taken: replacing 100 bytes by 300 lowers the
  // free space by 200.
  d->free_space += static_cast<std::int64_t>(file->bytes.size());
  d->free_space -= static_cast<std::int64_t>(bytes.size());
  file->bytes = std::move(bytes);
  // The two type bits are masked out: with the label bit, Child would no longer find the file by
  // name.
  file->attributes = static_cast<std::uint8_t>(
      attributes & ~(kAttrDirectory | kAttrVolumeLabel));
  file->stamp = stamp.value_or(system_.StampNow());
  return true;
}

bool FakeFiles::AddFile(const std::string& path, const std::string& text,
                        std::uint8_t attributes,
                        std::optional<PackedTime> stamp) {
  // The characters are copied as they are, with no terminating zero and no change of line ends.
  return AddFile(path, std::vector<std::uint8_t>(text.begin(), text.end()),
                 attributes, stamp);
}

bool FakeFiles::AppendToFile(const std::string& path, std::size_t count,
                             std::uint8_t byte) {
  // A missing file reads as empty, which is why appending to it creates it.
  std::vector<std::uint8_t> bytes = FileBytes(path);
  bytes.insert(bytes.end(), count, byte);
  return AddFile(path, std::move(bytes));
}

void FakeFiles::SetVolumeLabel(char letter, const std::string& label) {
  // A label can be set on a drive that was not there before; the null check covers a letter for
  // which none was added.
  AddDrive(letter);
  Drive* d = DriveAt(UpperAscii(std::string(1, letter))[0] - 'A');
  if (d == nullptr) return;
  auto& children = d->root->children;
  // The old label is taken out so that the drive has at most one. Null slots of erased entries
  // stay.
  children.erase(
      std::remove_if(children.begin(), children.end(),
                     [](const auto& c) { return c && c->IsLabel(); }),
      children.end());
  // A label of more than eight characters is listed as a name and an
  // extension.
  std::string name = UpperAscii(label.substr(0, 11));
  // "TESTVOLUME1" becomes "TESTVOLU.ME1", while "TESTDISK" with its eight characters stays whole.
  if (name.size() > 8) name = name.substr(0, 8) + "." + name.substr(8);
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->attributes = kAttrVolumeLabel | kAttrArchive;
  entry->stamp = system_.StampNow();
  children.insert(children.begin(), entry);
}

bool FakeFiles::Remove(const std::string& path) {
  const Lookup l = Find(path);
  // A root has no parent to be detached from, so it cannot be removed.
  if (l.error != 0 || !l.entry || !l.parent) return false;
  // The slot is emptied, not erased, so the other children keep their positions. A directory takes
  // its whole subtree with it.
  l.parent->Detach(l.entry.get());
  return true;
}

bool FakeFiles::Exists(const std::string& path) const {
  const Lookup l = Find(path);
  return l.error == 0 && l.entry != nullptr;
}

bool FakeFiles::IsDirectory(const std::string& path) const {
  const Lookup l = Find(path);
  return l.error == 0 && l.entry != nullptr && l.entry->IsDirectory();
}

std::vector<std::uint8_t> FakeFiles::FileBytes(const std::string& path) const {
  const Lookup l = Find(path);
  if (l.error != 0 || !l.entry || l.entry->IsDirectory()) return {};
  return l.entry->bytes;
}

std::uint8_t FakeFiles::AttributesOf(const std::string& path) const {
  const Lookup l = Find(path);
  if (l.error != 0 || !l.entry) return 0xFF;
  return l.entry->attributes;
}

PackedTime FakeFiles::StampOf(const std::string& path) const {
  const Lookup l = Find(path);
  if (l.error != 0 || !l.entry) return {};
  return l.entry->stamp;
}

bool FakeFiles::SetStamp(const std::string& path, PackedTime stamp) {
  const Lookup l = Find(path);
  if (l.error != 0 || !l.entry) return false;
  l.entry->stamp = stamp;
  return true;
}

bool FakeFiles::SetAttributesOf(const std::string& path,
                                std::uint8_t attributes) {
  const Lookup l = Find(path);
  if (l.error != 0 || !l.entry || !l.parent) return false;
  // The directory bit comes from the entry, not from the argument, so this call can turn neither a
  // file into a directory nor the reverse.
  l.entry->attributes = static_cast<std::uint8_t>(
      (attributes & ~kAttrDirectory) | (l.entry->attributes & kAttrDirectory));
  return true;
}

bool FakeFiles::LockFile(const std::string& path, std::uint16_t error) {
  const Lookup l = Find(path);
  if (l.error != 0 || !l.entry || !l.parent) return false;
  l.entry->lock_error = error;
  return true;
}

std::vector<std::string> FakeFiles::List(const std::string& path) const {
  const Lookup l = Find(path);
  std::vector<std::string> names;
  if (l.error != 0 || !l.entry || !l.entry->IsDirectory()) return names;
  for (const auto& child : l.entry->children) {
    // Null slots are skipped; a volume label is a child like the others and appears in the list.
    if (child) names.push_back(child->name);
  }
  return names;
}

void FakeFiles::SetCurrentDrive(char letter) {
  const int index = UpperAscii(std::string(1, letter))[0] - 'A';
  // The letter of an absent drive leaves the current drive unchanged.
  if (DriveAt(index) != nullptr) current_drive_ = index;
}

char FakeFiles::CurrentDrive() const {
  return static_cast<char>('A' + current_drive_);
}

bool FakeFiles::SetCurrentDirectory(const std::string& path) {
  const Resolved r = Resolve(path, false);
  if (r.error != 0) return false;
  // The root has no parts and needs no lookup; any other path must be an existing directory.
  if (!r.parts.empty() && !IsDirectory(FullPath(r.drive, r.parts)))
    return false;
  // Only that drive's own directory changes; the current drive stays, as with CD in DOS.
  DriveAt(r.drive)->cwd = r.parts;
  return true;
}

void FakeFiles::SetFreeSpace(char letter, std::int64_t bytes) {
  Drive* d = DriveAt(UpperAscii(std::string(1, letter))[0] - 'A');
  if (d != nullptr) d->free_space = bytes;
}

void FakeFiles::SetWriteProtected(char letter, bool on) {
  Drive* d = DriveAt(UpperAscii(std::string(1, letter))[0] - 'A');
  if (d != nullptr) d->write_protected = on;
}

}  // namespace velk::fake
