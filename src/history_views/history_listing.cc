#include "history_views/history_listing.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "register/fields.h"
#include "text/record_match.h"

namespace quorvan {

namespace {

// Reads each change's head and items in turn, calling `visit(head, item)`
// for each item and `done(head)` at each change's end.
template <typename Head, typename Item, typename Done>
Status walk(const ReadAt& read, uint64_t length, Head head, Item item, Done done, uint64_t from = 0,
            std::vector<DamagedEntry>* damaged = nullptr) {
  HistoryReader reader(read, length);
  Status s = reader.start();
  if (!s.ok()) return s;
  if (from > 0) reader.seek(from);
  for (;;) {
    Result<std::optional<ChangeHead>> h = reader.nextHead();
    if (!h.ok()) return h.status();
    if (!h->has_value()) {
      if (damaged) *damaged = reader.damaged();
      return Status::Ok();
    }
    ChangeHead& change = **h;
    // Only what the head alone cannot settle needs the items.
    if (!head(change)) continue;
    for (;;) {
      Result<std::optional<ChangeItem>> i = reader.nextItem();
      if (!i.ok()) return i.status();
      if (!i->has_value()) break;
      item(change, **i);
    }
    change.before = reader.entryBefore();
    change.after = reader.entryAfter();
    s = done(change);
    if (!s.ok()) return s;
  }
}

// Reads through a window of the file that a walk from the end back moves
// along: each entry, its end and its head come from one large read, however
// small the entries are. `limit` is where the walk stands: nothing after it
// is read, so a reader of one entry reads only that entry.
class BackwardWindow final {
 public:
  explicit BackwardWindow(const ReadAt& read) : read_(read) {}
  ReadAt upTo(uint64_t limit) {
    return [this, limit](char* buf, size_t n, uint64_t offset, size_t& got) -> Status {
      got = 0;
      if (offset >= limit) return Status::Ok();
      n = static_cast<size_t>(std::min<uint64_t>(n, limit - offset));
      if (n > kWindow / 2) return read_(buf, n, offset, got);
      if (offset < start_ || offset + n > start_ + bytes_.size()) {
        // The window ends where the read does, for the reads before it.
        const uint64_t end = offset + n;
        start_ = end > kWindow ? end - kWindow : 0;
        bytes_.resize(static_cast<size_t>(end - start_));
        size_t filled = 0;
        Status s = read_(bytes_.data(), bytes_.size(), start_, filled);
        bytes_.resize(filled);
        if (!s.ok()) return s;
        if (offset + n > start_ + bytes_.size()) n = offset < start_ + bytes_.size() ? static_cast<size_t>(start_ + bytes_.size() - offset) : 0;
      }
      std::memcpy(buf, bytes_.data() + (offset - start_), n);
      got = n;
      return Status::Ok();
    };
  }

 private:
  static constexpr size_t kWindow = 1 << 20;
  const ReadAt& read_;
  std::string bytes_;
  uint64_t start_ = 0;
};

// The entries from the newest back, each found from the end of the one
// after it (an entry's end holds its length); only what is asked of each
// entry is read.
class EntriesBackward final {
 public:
  EntriesBackward(const ReadAt& read, uint64_t length) : window_(read), end_(length) {}
  // The head of the entry before the last one found, or nothing before the
  // first. `items` reads its items to `item` (checking the entry's checksum).
  Result<std::optional<ChangeHead>> previous(const std::function<void(const ChangeItem&)>* items = nullptr) {
    const ReadAt read = window_.upTo(end_);
    Result<std::optional<uint64_t>> start = lastEntryStart(read, end_);
    if (!start.ok()) return start.status();
    if (!start->has_value()) return std::optional<ChangeHead>();
    HistoryReader reader(read, end_);
    reader.seek(**start);
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) return head.status();
    // Going back, a damaged entry cannot be stepped over: the walk stops.
    if (!reader.damaged().empty())
      return Status::Failure(ErrorKind::kDamaged, "read history.txt",
                             "history.txt: " + reader.damaged().front().name + " is damaged");
    if (!head->has_value()) return head;
    if (items) {
      for (;;) {
        Result<std::optional<ChangeItem>> item = reader.nextItem();
        if (!item.ok()) return item.status();
        if (!item->has_value()) break;
        (*items)(**item);
      }
      (*head)->after = reader.entryAfter();
    }
    start_ = end_ = **start;
    return head;
  }
  // Where the entry found last starts.
  uint64_t start() const { return start_; }

 private:
  BackwardWindow window_;
  uint64_t end_;
  uint64_t start_ = 0;
};

class Selector final {
 public:
  explicit Selector(const HistoryFilter& filter) : filter_(filter) {
    // The name as a Full Name would hold it: a long name typed as it was
    // entered finds the changes of its record.
    if (filter.name)
      name_.emplace(MatchRule{std::string(storedText(*filter.name, kFullNameField.width)), 1, false, false});
  }
  bool byHead(const ChangeHead& head) const { return !filter_.since || head.time >= *filter_.since; }
  bool needsItems() const { return filter_.id || filter_.name; }
  // Whether `item` is one the filter selects the change by.
  bool item(const ChangeItem& item) {
    bool matched = false;
    for (const studentRecord* image : {item.hasBefore() ? &item.before : nullptr, item.hasAfter() ? &item.after : nullptr}) {
      if (!image) continue;
      const char* bytes = reinterpret_cast<const char*>(image);
      const bool idOk = !filter_.id || fieldText(*image, kIdField) == *filter_.id;
      const bool nameOk = !name_ || name_->matches(bytes);
      matched = matched || (idOk && nameOk);
    }
    matched_ = matched_ || matched;
    return matched;
  }
  // Whether the change whose items were fed is selected; starts afresh.
  bool take() {
    const bool selected = !needsItems() || matched_;
    matched_ = false;
    return selected;
  }

 private:
  const HistoryFilter& filter_;
  std::optional<RecordMatcher> name_;
  bool matched_ = false;
};

}  // namespace

Status forEachChange(const ReadAt& read, uint64_t length, const HistoryFilter& filter,
                     const std::function<Status(const ChangeRow&)>& visit, std::vector<DamagedEntry>* damaged) {
  // With --last, the newest selected changes are found from the end back,
  // and the listing reads on from the oldest of them: a long history is not
  // read whole for its last few changes.
  uint64_t from = 0;
  if (filter.last) {
    if (*filter.last == 0) return Status::Ok();
    EntriesBackward back(read, length);
    Selector counting(filter);
    const std::function<void(const ChangeItem&)> feed = [&](const ChangeItem& i) { counting.item(i); };
    uint64_t selected = 0;
    while (selected < *filter.last) {
      Result<std::optional<ChangeHead>> h = back.previous(counting.needsItems() ? &feed : nullptr);
      if (!h.ok()) return h.status();
      if (!h->has_value()) break;
      const bool byHead = counting.byHead(**h);
      if (counting.take() && byHead) {
        ++selected;
        from = back.start();
      }
    }
    if (selected == 0) return Status::Ok();
  }
  Selector selector(filter);
  std::optional<ChangeSummary> summary;
  return walk(
      read, length,
      [&](const ChangeHead& h) {
        if (!selector.byHead(h)) return false;
        summary.emplace(h);
        return true;
      },
      [&](const ChangeHead&, const ChangeItem& i) {
        if (selector.item(i) && selector.needsItems()) summary->matched(i);
        summary->add(i);
      },
      [&](const ChangeHead& h) {
        summary->setAfter(h.after);
        if (!selector.take()) return Status::Ok();
        return visit(summary->row());
      },
      from, damaged);
}

Status showChange(const ReadAt& read, uint64_t length, uint64_t number, std::string& out,
                  const std::function<Status()>& flush) {
  // Two passes over the one change: its row (for the heading), then its records.
  std::optional<ChangeRow> row;
  std::optional<ChangeSummary> summary;
  std::vector<DamagedEntry> damaged;
  Status s = walk(
      read, length,
      [&](const ChangeHead& h) {
        if (h.number != number) return false;
        summary.emplace(h);
        return true;
      },
      [&](const ChangeHead&, const ChangeItem& i) { summary->add(i); },
      [&](const ChangeHead& h) {
        summary->setAfter(h.after);
        row = summary->row();
        return Status::Ok();
      },
      0, &damaged);
  if (!s.ok()) return s;
  if (!row) {
    for (const DamagedEntry& d : damaged)
      if (d.change == number || (!d.change && d.changeBefore < number && (!d.changeAfter || number < *d.changeAfter)))
        return Status::Failure(ErrorKind::kDamaged, "show", "history.txt: " + d.name + " is damaged");
    return Status::Failure(ErrorKind::kNotFound, "show", "there is no change " + std::to_string(number) + " in history.txt",
                           ENOENT);
  }
  out += showChangeHeading(*row);
  Status written = Status::Ok();
  s = walk(
      read, length, [&](const ChangeHead& h) { return h.number == number; },
      [&](const ChangeHead&, const ChangeItem& i) {
        if (!written.ok()) return;
        appendShownItem(out, i);
        written = flush();
      },
      [&](const ChangeHead&) { return Status::Ok(); });
  if (!s.ok()) return s;
  return written;
}

Status forEachHead(const ReadAt& read, uint64_t length, const std::function<Status(const ChangeHead&)>& visit,
                   std::vector<DamagedEntry>* damaged) {
  return walk(
      read, length, [](const ChangeHead&) { return true; }, [](const ChangeHead&, const ChangeItem&) {},
      [&](ChangeHead& h) { return visit(h); }, 0, damaged);
}

Result<UndoReading> readUndo(const ReadAt& read, uint64_t length, std::optional<uint64_t> number) {
  UndoReading out;
  // From the end back to the change: which changes are undone, and where
  // the change starts. Only heads are read.
  UndoneChanges undone;
  EntriesBackward back(read, length);
  std::optional<ChangeHead> target;
  for (;;) {
    Result<std::optional<ChangeHead>> h = back.previous();
    if (!h.ok()) return h.status();
    if (!h->has_value()) return out;
    const ChangeHead& head = **h;
    if (number && head.number < *number) return out;
    const bool found = number ? head.number == *number : undone.undoable(head);
    undone.see(head);
    if (found) {
      target = head;
      break;
    }
  }
  // Then forward from it: the change with its records, and every later
  // change streamed through the planner, one item at a time.
  HistoryReader reader(read, length);
  Status s = reader.start();
  if (!s.ok()) return s;
  reader.seek(back.start());
  HistoryEntry entry;
  Result<std::optional<ChangeHead>> h = reader.nextHead();
  if (!h.ok()) return h.status();
  if (!h->has_value()) return Status::Failure(ErrorKind::kDamaged, "read history.txt", "history.txt changed while it was read");
  entry.head = **h;
  // A whole register replaced is undone from its backup: its records, which
  // may be every one of a large register, are not held.
  const bool fromBackup = replacesWholeRegister(entry.head);
  for (;;) {
    Result<std::optional<ChangeItem>> i = reader.nextItem();
    if (!i.ok()) return i.status();
    if (!i->has_value()) break;
    if (!fromBackup) entry.items.push_back(**i);
  }
  entry.head.after = reader.entryAfter();
  out.target = entry.head;
  UndoPlanner planner(std::move(entry), undone);
  while (!planner.refused()) {
    h = reader.nextHead();
    if (!h.ok()) return h.status();
    if (!h->has_value()) break;
    planner.laterHead(**h);
    for (;;) {
      Result<std::optional<ChangeItem>> i = reader.nextItem();
      if (!i.ok()) return i.status();
      if (!i->has_value()) break;
      planner.laterItem(**i);
    }
    planner.laterEnd();
  }
  out.decision = planner.decide();
  return out;
}

}  // namespace quorvan
