/*
 * Keeps files in memory twice over, as the running program sees them and as the disk would hold
 * them after a power cut. Writes and truncations change the current bytes and are queued on the
 * inode; syncing the file makes its bytes durable and empties the queue. Names have two maps in
 * the same way, and only syncing a folder carries its names from one to the other. A new file
 * therefore survives for certain only after both syncs. From the durable names and the queued
 * changes, the class works out which disks a power cut could leave, and a new instance can start
 * from any of them.
 */
#include "support/memory_file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvan::testing {

MemoryFileSystem::MemoryFileSystem(const Disk& disk) {
  // The counter is moved past every kept number first, so a file without one cannot get a number
  // in use: with 5 and 9 kept, the next is 10.
  for (const auto& [name, number] : disk.inodes) nextInode_ = std::max(nextInode_, number + 1);
  for (const auto& [name, bytes] : disk) {
    put(name, bytes);
    // Gives the file back the number it had before the cut. Both name maps share the inode, so
    // setting it once is enough.
    if (auto kept = disk.inodes.find(name); kept != disk.inodes.end()) names_[name]->number = kept->second;
  }
}

std::shared_ptr<MemoryFileSystem::Inode> MemoryFileSystem::newInode(mode_t mode) {
  auto inode = std::make_shared<Inode>();
  inode->mode = mode;
  inode->number = nextInode_++;
  return inode;
}

FileInfo MemoryFileSystem::infoOf(const Inode& inode) {
  FileInfo info;
  info.size = inode.current.size();
  info.mode = inode.mode;
  info.type = FileType::kRegular;
  info.device = 1;
  info.inode = inode.number;
  info.owner = inode.owner;
  info.group = inode.group;
  return info;
}

// The file counts as synced at once, in bytes and in name. It gets a new inode, so handles open on
// an older file of that name keep the old one.
void MemoryFileSystem::put(const std::string& name, std::string bytes, mode_t mode) {
  auto inode = newInode(mode);
  inode->current = bytes;
  inode->durable = std::move(bytes);
  names_[name] = inode;
  durableNames_[name] = inode;
}

// The pointer leads into the inode, so later writes show through it; do not keep it past the
// file's replacement or removal.
const std::string* MemoryFileSystem::get(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : &it->second->current;
}

// The harshest outcome: whatever was not synced is lost. A file renamed without a folder sync
// appears under its old name.
Disk MemoryFileSystem::powerCut() const {
  Disk files;
  for (const auto& [name, inode] : durableNames_) {
    files[name] = inode->durable;
    files.inodes[name] = inode->number;
  }
  return files;
}

namespace {

// Byte ranges of one write that reach the disk, relative to its start.
using Kept = std::vector<std::pair<size_t, size_t>>;

// Every way one write of `n` bytes at `offset` may reach the disk.
std::set<Kept> tearings(uint64_t offset, size_t n) {
  // Either nothing or the whole write arrives; the set drops the duplicates that the steps below
  // produce.
  std::set<Kept> ways = {{}, {{0, n}}};
  // Sector pieces: the write split at the disk's sector boundaries.
  std::vector<std::pair<size_t, size_t>> pieces;
  for (size_t at = 0; at < n;) {
    // The end is the next sector boundary, made relative to the write. If sectors had 512 bytes,
    // 1000 bytes at offset 500 would split into 0-12, 12-524 and 524-1000.
    const size_t end = std::min(n, static_cast<size_t>((offset + at) / MemoryFileSystem::kSector + 1) *
                                           MemoryFileSystem::kSector -
                                       static_cast<size_t>(offset));
    pieces.emplace_back(at, end);
    at = end;
  }
  if (pieces.size() <= MemoryFileSystem::kSectorSetLimit) {
    // Sectors may arrive in any order, so every subset counts: 3 pieces give 8. The limit holds
    // down this doubling and must stay below the bit width of unsigned.
    for (unsigned set = 0; set < (1u << pieces.size()); ++set) {
      Kept kept;
      for (size_t i = 0; i < pieces.size(); ++i)
        if (set & (1u << i)) kept.push_back(pieces[i]);
      ways.insert(kept);
    }
  } else {
    // With too many pieces for all subsets, only a beginning or an end cut at each boundary is
    // tried, which grows in step with the pieces.
    for (const auto& piece : pieces) {
      ways.insert({{0, piece.first}});
      ways.insert({{piece.first, n}});
    }
  }
  if (n <= MemoryFileSystem::kByteTornLimit) {
    // Short writes are also cut at every byte, from either side.
    for (size_t cut = 1; cut < n; ++cut) {
      ways.insert({{0, cut}});
      ways.insert({{cut, n}});
    }
  }
  return ways;
}

// Applies the kept parts of a write to what the disk holds.
std::string applyWrite(std::string disk, uint64_t offset, const std::string& bytes, const Kept& kept) {
  // Parts come in ascending order, so one that extends the file can let the next one join. For a
  // write at the end of a 10-byte file, keeping only its bytes 4-8 changes nothing, as 14 is past
  // the end.
  for (const auto& [from, to] : kept) {
    const size_t at = static_cast<size_t>(offset) + from;
    // Past the end, only a part that joins the end can reach the disk.
    if (at > disk.size()) continue;
    if (disk.size() < at + (to - from)) disk.resize(at + (to - from), '\0');
    disk.replace(at, to - from, bytes, from, to - from);
  }
  return disk;
}

}  // namespace

// Applies the queued changes in order to every state reached so far. Each may be lost on its own,
// so a later write can survive an earlier one. The number of states can multiply with each change,
// so long queues between syncs are costly.
std::set<std::string> MemoryFileSystem::possibleContents(const Inode& inode) {
  std::set<std::string> states = {inode.durable};
  for (const Unsynced& change : inode.unsynced) {
    std::set<std::string> next;
    for (const std::string& state : states) {
      next.insert(state);  // the change was lost
      if (change.truncate) {
        std::string cut = state;
        // A truncation happens whole or not at all, and may also lengthen the file with zeros.
        cut.resize(static_cast<size_t>(change.offset), '\0');
        next.insert(std::move(cut));
        continue;
      }
      for (const Kept& kept : tearings(change.offset, change.bytes.size()))
        next.insert(applyWrite(state, change.offset, change.bytes, kept));
    }
    states = std::move(next);
  }
  return states;
}

// Visits the product of the files' possible contents: 3 for one file and 4 for another make 12
// disks. Only durable names take part, so names not yet synced are neither added nor dropped. With
// no files, one empty disk is visited.
void MemoryFileSystem::forEachPowerCut(const std::function<void(const Disk&)>& visit) const {
  std::vector<std::pair<std::string, std::vector<std::string>>> choices;
  for (const auto& [name, inode] : durableNames_) {
    const std::set<std::string> contents = possibleContents(*inode);
    choices.emplace_back(name, std::vector<std::string>(contents.begin(), contents.end()));
  }
  // Every combination of the files' possible contents, like an odometer.
  std::vector<size_t> pick(choices.size(), 0);
  for (;;) {
    Disk disk;
    for (size_t i = 0; i < choices.size(); ++i) disk[choices[i].first] = choices[i].second[pick[i]];
    for (const auto& [name, inode] : durableNames_) disk.inodes[name] = inode->number;
    visit(disk);
    // Steps the first file's choice, and on a wrap carries into the next. With 2 and 3 choices the
    // picks run 00, 10, 01, 11, 02, 12; then all wrap and the loop ends.
    size_t i = 0;
    while (i < choices.size() && ++pick[i] == choices[i].second.size()) pick[i++] = 0;
    if (i == choices.size()) return;
  }
}

namespace {

// The folder a name is in: "" for the register's own.
std::string folderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

}  // namespace

// The pointer leads into handles_, so it must not be used after close(fd).
Result<MemoryFileSystem::Handle*> MemoryFileSystem::handle(int fd) {
  auto it = handles_.find(fd);
  if (it == handles_.end()) return Status::FromErrno("handle", EBADF);
  return &it->second;
}

Result<int> MemoryFileSystem::open(std::string_view name, int flags, mode_t mode) {
  const std::string key(name);
  // Any other name opened as a folder is one (a folder of backups, say):
  // syncing it makes the names in it durable, and only those.
  if (name == kFolder || ((flags & O_DIRECTORY) && names_.count(key) == 0)) {
    // Trailing slashes go, because folderOf gives names without them and the two are compared as
    // text: "backups/" must become "backups".
    std::string folder = name == kFolder ? "" : key;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A handle without an inode stands for a folder; the other methods tell the two apart by that.
    handles_[nextFd_] = Handle{nullptr, flags, folder};
    return nextFd_++;
  }
  if (flags & O_DIRECTORY) return Status::FromErrno("open", ENOTDIR);
  auto it = names_.find(key);
  if (it == names_.end()) {
    if (!(flags & O_CREAT)) return Status::FromErrno("open", ENOENT);
    // The name enters only names_, so a power cut before the folder is synced loses the file even
    // if its bytes were synced.
    it = names_.emplace(key, newInode(mode)).first;
    changed();
  } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
    return Status::FromErrno("open", EEXIST);
  }
  if (flags & O_TRUNC) {
    it->second->current.clear();
    // Emptying the file is queued like any change, so the old bytes may come back after a cut.
    it->second->unsynced.push_back({true, 0, {}});
    changed();
  }
  // The handle shares the inode, so it still works after the name is renamed or removed.
  handles_[nextFd_] = Handle{it->second, flags, {}};
  return nextFd_++;
}

// Closing syncs nothing; queued changes stay on the inode.
void MemoryFileSystem::close(int fd) { handles_.erase(fd); }

Result<size_t> MemoryFileSystem::pread(int fd, void* buf, size_t n, uint64_t offset) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  if (!(*h)->inode) return Status::FromErrno("read", EISDIR);
  const std::string& data = (*h)->inode->current;
  if (offset >= data.size()) return size_t{0};
  const size_t got = std::min(n, data.size() - static_cast<size_t>(offset));
  std::memcpy(buf, data.data() + offset, got);
  return got;
}

Result<size_t> MemoryFileSystem::pwrite(int fd, const void* buf, size_t n, uint64_t offset) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  if (!(*h)->inode || ((*h)->flags & O_ACCMODE) == O_RDONLY) return Status::FromErrno("write", EBADF);
  std::string& data = (*h)->inode->current;
  // A write past the end fills the gap with zeros.
  if (data.size() < offset + n) data.resize(static_cast<size_t>(offset + n), '\0');
  std::memcpy(data.data() + offset, buf, n);
  (*h)->inode->unsynced.push_back({false, offset, std::string(static_cast<const char*>(buf), n)});
  changed();
  return n;
}

Result<size_t> MemoryFileSystem::copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset,
                                           size_t n) {
  std::string chunk(n, '\0');
  Result<size_t> got = pread(from, chunk.data(), n, fromOffset);
  if (!got.ok() || *got == 0) return got;
  // Going through pwrite queues the copy as a write, so it can be torn like one.
  return pwrite(to, chunk.data(), *got, toOffset);
}

Status MemoryFileSystem::fsync(int fd) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  if ((*h)->inode) {
    (*h)->inode->durable = (*h)->inode->current;
    (*h)->inode->unsynced.clear();
  } else {
    // The folder's names as they are now; other folders' stay as they were.
    const std::string& folder = (*h)->folder;
    // Old entries go first, so that names removed or renamed away vanish from the disk too. A
    // rename between two folders needs a sync of each.
    std::erase_if(durableNames_, [&](const auto& entry) { return folderOf(entry.first) == folder; });
    for (const auto& [name, inode] : names_)
      if (folderOf(name) == folder) durableNames_[name] = inode;
  }
  changed();
  return Status::Ok();
}

Status MemoryFileSystem::ftruncate(int fd, uint64_t length) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  if (!(*h)->inode) return Status::FromErrno("truncate", EISDIR);
  (*h)->inode->current.resize(static_cast<size_t>(length), '\0');
  (*h)->inode->unsynced.push_back({true, length, {}});
  changed();
  return Status::Ok();
}

Status MemoryFileSystem::fchmod(int fd, mode_t mode) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  // Takes effect at once and is not queued; on a folder it does nothing and still succeeds.
  if ((*h)->inode) (*h)->inode->mode = mode;
  return Status::Ok();
}

Status MemoryFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  if ((*h)->inode) {
    (*h)->inode->owner = owner;
    (*h)->inode->group = group;
  }
  return Status::Ok();
}

Result<FileInfo> MemoryFileSystem::fstat(int fd) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  if (!(*h)->inode) {
    FileInfo folder;
    folder.type = FileType::kDirectory;
    return folder;
  }
  return infoOf(*(*h)->inode);
}

Result<FileInfo> MemoryFileSystem::lstat(std::string_view name) {
  auto it = names_.find(std::string(name));
  if (it == names_.end()) return Status::FromErrno("stat", ENOENT);
  return infoOf(*it->second);
}

Result<bool> MemoryFileSystem::tryLock(int fd) {
  Result<Handle*> h = handle(fd);
  if (!h.ok()) return h.status();
  // Any open handle gets the lock: rivalry between holders is not modelled here.
  return true;
}

Status MemoryFileSystem::unlock(int fd) {
  Result<Handle*> h = handle(fd);
  return h.ok() ? Status::Ok() : h.status();
}

Status MemoryFileSystem::rename(std::string_view from, std::string_view to) {
  auto it = names_.find(std::string(from));
  if (it == names_.end()) return Status::FromErrno("rename", ENOENT);
  // Copied before the erase, which ends the life of the entry it points to. An existing target is
  // replaced.
  auto inode = it->second;
  names_.erase(it);
  names_[std::string(to)] = inode;
  changed();
  return Status::Ok();
}

Status MemoryFileSystem::remove(std::string_view name) {
  // The inode lives on in open handles and, until the folder is synced, under its durable name.
  if (names_.erase(std::string(name)) == 0) return Status::FromErrno("remove", ENOENT);
  changed();
  return Status::Ok();
}

Result<std::vector<std::string>> MemoryFileSystem::listFolder(std::string_view name) {
  std::string folder = name == kFolder ? "" : std::string(name);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<std::string> names;
  // Lists direct entries only: for "b", "b/x" gives "x" while "b/x/y" is left out. An unknown
  // folder gives an empty list, not an error.
  for (const auto& [n, inode] : names_)
    if (folderOf(n) == folder) names.push_back(folder.empty() ? n : n.substr(folder.size() + 1));
  return names;
}

// What the running program sees, synced or not, in contrast to powerCut().
Disk MemoryFileSystem::current() const {
  Disk disk;
  for (const auto& [n, inode] : names_) {
    disk[n] = inode->current;
    disk.inodes[n] = inode->number;
  }
  return disk;
}

}  // namespace quorvan::testing
