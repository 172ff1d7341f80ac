/*
 * Finds the images of forgotten students in the history and writes the history anew without them.
 * The search widens the set of images pass by pass; the erasing streams the file into a
 * replacement and decides entry by entry whether the bytes are copied or encoded again. Both work
 * on one ForgottenImages, so when findInHistory has run first, the images it added are erased too.
 * A damaged entry or a failed step ends the work before the replacement is committed.
 */
#include "register/history_forget.h"

#include <fcntl.h>

#include "register/fields.h"
#include "register/history_log.h"
#include "register/register_replacement.h"

namespace quorvan {

namespace {

// A copy that owns its bytes: the set of images keeps it after the record is gone.
std::string bytesOf(const studentRecord& r) { return {reinterpret_cast<const char*>(&r), kRecordSize}; }

// Calls `visit(head)` at each entry and `item(head, item)` for each of its
// items, oldest first; `done(head)` once its end is read.
template <typename Head, typename Item, typename Done>
Status forEachEntry(const ReadAt& read, uint64_t size, Head head, Item item, Done done) {
  HistoryReader reader(read, size);
  Status s = reader.start();
  if (!s.ok()) return s;
  for (;;) {
    Result<std::optional<ChangeHead>> h = reader.nextHead();
    if (!h.ok()) return h.status();
    // The reader steps over damage and lists it, so the whole entries have been visited by the
    // time this fails; what they gathered must be dropped.
    if (!h->has_value()) {
      // A damaged entry may hold them, and cannot be read.
      if (reader.damaged().empty()) return Status::Ok();
      return Status::Failure(ErrorKind::kDamaged, "forget",
                             "history.txt: " + reader.damaged().front().name +
                                 " is damaged; a forget cannot erase what it cannot read");
    }
    s = head(**h, reader);
    if (!s.ok()) return s;
    for (;;) {
      Result<std::optional<ChangeItem>> i = reader.nextItem();
      if (!i.ok()) return i.status();
      if (!i->has_value()) break;
      s = item(**h, **i);
      if (!s.ok()) return s;
    }
    s = done(**h, reader);
    if (!s.ok()) return s;
  }
}

}  // namespace

// The result is what ends findInHistory: an image already in the set asks for no further pass.
bool ForgottenImages::addImage(const studentRecord& image) { return images_.insert(bytesOf(image)).second; }

bool ForgottenImages::matches(const studentRecord& image) {
  // No early return: an image found in the set is still counted under its ID and name, and two
  // keys with the same text both count.
  bool found = images_.contains(bytesOf(image));
  const std::string_view id = fieldText(image, kIdField);
  const std::string_view name = fieldText(image, kFullNameField);
  for (Key& k : ids_)
    if (k.text == id) found = ++k.matches > 0;
  for (Key& k : names_)
    if (k.text == name) found = ++k.matches > 0;
  return found;
}

bool ForgottenImages::matches(const ChangeItem& item) {
  // Both images are tried: each counts its keys.
  const bool before = item.hasBefore() && matches(item.before);
  // Kept apart from the line above: in a single || expression, a match before would skip the
  // counting after. An item whose two images share a matched ID raises that ID's count by two.
  const bool after = item.hasAfter() && matches(item.after);
  return before || after;
}

Result<HistoryFindings> findInHistory(const ReadAt& read, uint64_t size, ForgottenImages& images) {
  // Say change 1 added a student as ID 12, change 3 made it ID 15, and ID 15 is forgotten. The
  // first pass goes by change 1, matches change 3 and adds both of its images; the second matches
  // change 1 by its image, adds nothing new and ends.
  for (;;) {
    // Started afresh in each pass, so a change matched in two passes is listed once.
    HistoryFindings found;
    bool grew = false;
    bool inChange = false;
    Status s = forEachEntry(
        read, size, [&](const ChangeHead&, HistoryReader&) { inChange = false; return Status::Ok(); },
        [&](const ChangeHead& head, const ChangeItem& item) {
          if (!images.matches(item)) return Status::Ok();
          ++found.items;
          if (!inChange) found.changes.push_back(head.number);
          inChange = true;
          if (item.kind == ItemKind::kChanged) {
            // addImage stands left of the || so that it runs even when grew is already true.
            grew = images.addImage(item.before) || grew;
            grew = images.addImage(item.after) || grew;
          }
          return Status::Ok();
        },
        [](const ChangeHead&, HistoryReader&) { return Status::Ok(); });
    if (!s.ok()) return s;
    if (!grew) return found;
  }
}

Status eraseFromEntries(const ReadAt& read, uint64_t size, ForgottenImages& images, const ErasedEntries& to) {
  // An entry without the students is kept as it is, mark and all; one with
  // them is written anew, its frame, length and checksum made for the new
  // bytes, its states (sums of data.txt, not images) kept.
  HistoryReader reader(read, size);
  Status s = reader.start();
  ChangeEncoder encoder;
  std::string bytes;
  while (s.ok()) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) return head.status();
    if (!head->has_value()) break;
    const uint64_t start = reader.entryStart();
    // First the length the entry will have, then its bytes.
    uint64_t erased = 0;
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) return item.status();
      if (!item->has_value()) break;
      const ChangeItem& i = **item;
      if (i.kind == ItemKind::kAppendedRun || i.forgotten || !images.matches(i)) continue;
      // A changed item shrinks from 409 bytes to 9, an item with one image from 209 to 9: the kind
      // and number stay.
      erased += (i.hasBefore() ? kRecordSize : 0) + (i.hasAfter() ? kRecordSize : 0);
    }
    // The entry's end lies before its mark and the position after it, so copying up to next takes
    // the mark along.
    const uint64_t end = reader.entryEnd();
    const uint64_t next = reader.position();
    if (erased == 0) {
      s = to.kept(start, next);
      continue;
    }
    // Needed before the first piece goes out, since a piece handed on is not taken back. An entry
    // of 1000 bytes that loses one changed item is framed as 600.
    const uint64_t length = end - start - erased;
    const DataState before = reader.entryBefore();
    const DataState after = reader.entryEndAfter();
    reader.seekEntry(start);
    head = reader.nextHead();
    if (!head.ok()) return head.status();
    if (!head->has_value()) return Status::Failure(ErrorKind::kConflict, "read history.txt", "history.txt changed meanwhile");
    s = to.begin(**head);
    if (!s.ok()) break;
    bytes = encoder.begin(**head);
    // The encoder leaves the frame blank after its magic; the length is known here, so the real
    // frame goes in at once.
    bytes.replace(0, kFrameSize, encodeFrame(length));
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) return item.status();
      if (!item->has_value()) break;
      ChangeItem& kept = **item;
      if (kept.kind == ItemKind::kAppendedRun) continue;
      if (!kept.forgotten && images.matches(kept)) kept = forgottenItem(kept.kind, kept.number);
      encoder.item(kept, bytes);
      // A large entry goes out in pieces instead of being held whole; its sum and length run on
      // inside the encoder.
      if (bytes.size() >= 256 * 1024) {
        s = to.piece(bytes);
        bytes.clear();
        if (!s.ok()) break;
      }
    }
    if (!s.ok()) break;
    bytes += encoder.end(before, after);
    // The frame, perhaps already handed on, carries the first pass's length; another length now
    // means the two readings disagreed.
    if (encoder.length() != length)
      return Status::Failure(ErrorKind::kConflict, "read history.txt", "history.txt changed meanwhile");
    // The mark, if any, is the change's number and data.txt's state: kept.
    if (reader.position() > end) {
      std::string mark(static_cast<size_t>(reader.position() - end), '\0');
      size_t got = 0;
      s = read(mark.data(), mark.size(), end, got);
      if (s.ok() && got < mark.size())
        s = Status::Failure(ErrorKind::kConflict, "read history.txt", "history.txt changed meanwhile");
      bytes += mark;
    }
    if (s.ok()) s = to.piece(bytes);
    if (s.ok()) s = to.end();
  }
  if (!s.ok()) return s;
  // A damaged entry may hold them, and cannot be read: nothing is written.
  if (!reader.damaged().empty())
    return Status::Failure(ErrorKind::kDamaged, "forget",
                           "history.txt: " + reader.damaged().front().name +
                               " is damaged; a forget cannot erase what it cannot read");
  return Status::Ok();
}

Outcome eraseFromHistory(const OpenRegister& reg, ForgottenImages& images) {
  FileSystem& fs = reg.fileSystem();
  // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from waiting
  // on a FIFO without a writer.
  Result<File> file = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.ok()) return Outcome::NotDone(Status(file.status()).about(kHistoryFile));
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return Outcome::NotDone(info.status());

  HistoryReplacement replacement(reg);
  Status s = replacement.create(kHistoryMode, &*info);
  // An empty history has no header to copy. Otherwise the header is taken over byte for byte, and
  // the next change number with it.
  if (s.ok() && info->size > 0) s = replacement.appendCopy(*file, 0, kHistoryHeaderSize);
  // The replacement is one run of bytes, so the start and the end of an entry need no action.
  const ErasedEntries to{
      [&](uint64_t start, uint64_t next) { return replacement.appendCopy(*file, start, next - start); },
      [](const ChangeHead&) { return Status::Ok(); },
      [&](std::string_view bytes) { return replacement.append(bytes.data(), bytes.size()); },
      [] { return Status::Ok(); },
  };
  if (s.ok()) s = eraseFromEntries(readerOf(*file), info->size, images, to);
  if (!s.ok()) {
    // The text of this failure already names history.txt.
    if (s.is(ErrorKind::kDamaged) && s.what() == "forget") return Outcome::NotDone(s);
    return Outcome::NotDone(std::move(s).about(kHistoryFile));
  }
  return replacement.commit();
}

}  // namespace quorvan
