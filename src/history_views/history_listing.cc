#include "history_views/history_listing.h"

#include <cerrno>

#include "register/fields.h"
#include "text/record_match.h"

namespace quorvan {

namespace {

// Reads each change's head and items in turn, calling `visit(head, item)`
// for each item and `done(head)` at each change's end.
template <typename Head, typename Item, typename Done>
Status walk(const ReadAt& read, uint64_t length, Head head, Item item, Done done) {
  HistoryReader reader(read, length);
  Status s = reader.start();
  if (!s.ok()) return s;
  for (;;) {
    Result<std::optional<ChangeHead>> h = reader.nextHead();
    if (!h.ok()) return h.status();
    if (!h->has_value()) return Status::Ok();
    ChangeHead& change = **h;
    // Only what the head alone cannot settle needs the items.
    if (!head(change)) continue;
    for (;;) {
      Result<std::optional<ChangeItem>> i = reader.nextItem();
      if (!i.ok()) return i.status();
      if (!i->has_value()) break;
      item(change, **i);
    }
    change.after = reader.entryAfter();
    s = done(change);
    if (!s.ok()) return s;
  }
}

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
  void item(const ChangeItem& item) {
    for (const studentRecord* image : {item.hasBefore() ? &item.before : nullptr, item.hasAfter() ? &item.after : nullptr}) {
      if (!image) continue;
      const char* bytes = reinterpret_cast<const char*>(image);
      const bool idOk = !filter_.id || fieldText(*image, kIdField) == *filter_.id;
      const bool nameOk = !name_ || name_->matches(bytes);
      matched_ = matched_ || (idOk && nameOk);
    }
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
                     const std::function<Status(const ChangeRow&)>& visit) {
  // With --last, a first pass counts the selected changes, so memory holds
  // one change at a time.
  uint64_t skip = 0;
  if (filter.last) {
    Selector counting(filter);
    uint64_t selected = 0;
    Status s = walk(
        read, length, [&](const ChangeHead& h) { return counting.byHead(h); },
        [&](const ChangeHead&, const ChangeItem& i) { counting.item(i); },
        [&](const ChangeHead&) {
          if (counting.take()) ++selected;
          return Status::Ok();
        });
    if (!s.ok()) return s;
    skip = selected > *filter.last ? selected - *filter.last : 0;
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
        selector.item(i);
        summary->add(i);
      },
      [&](const ChangeHead& h) {
        summary->setAfter(h.after);
        if (!selector.take()) return Status::Ok();
        if (skip > 0) {
          --skip;
          return Status::Ok();
        }
        return visit(summary->row());
      });
}

Status showChange(const ReadAt& read, uint64_t length, uint64_t number, std::string& out,
                  const std::function<Status()>& flush) {
  // Two passes over the one change: its row (for the heading), then its records.
  std::optional<ChangeRow> row;
  std::optional<ChangeSummary> summary;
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
      });
  if (!s.ok()) return s;
  if (!row) return Status::Failure("show", "there is no change " + std::to_string(number) + " in history.txt", ENOENT);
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

Result<std::vector<ChangeHead>> readHeads(const ReadAt& read, uint64_t length) {
  std::vector<ChangeHead> heads;
  Status s = walk(
      read, length, [](const ChangeHead&) { return true; }, [](const ChangeHead&, const ChangeItem&) {},
      [&](ChangeHead& h) {
        heads.push_back(std::move(h));
        return Status::Ok();
      });
  if (!s.ok()) return s;
  return heads;
}

Result<std::vector<HistoryEntry>> readEntriesFrom(const ReadAt& read, uint64_t length, uint64_t number) {
  std::vector<HistoryEntry> entries;
  Status s = walk(
      read, length,
      [&](const ChangeHead& h) {
        if (h.number < number) return false;
        entries.push_back({h, {}});
        return true;
      },
      [&](const ChangeHead&, const ChangeItem& i) { entries.back().items.push_back(i); },
      [&](const ChangeHead& h) {
        entries.back().head.after = h.after;
        return Status::Ok();
      });
  if (!s.ok()) return s;
  return entries;
}

}  // namespace quorvan
