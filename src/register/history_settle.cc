#include "register/history_settle.h"

#include <cstring>

namespace quorvan {

namespace {

bool sameImage(const studentRecord& a, const studentRecord& b) { return std::memcmp(&a, &b, kRecordSize) == 0; }

}  // namespace

Result<ChangeFate> fateOfChange(const ChangeHead& head, std::span<const ChangeItem> items, const DataIdentity& now,
                                const RecordAt& recordAt) {
  switch (head.applied) {
    case Applied::kReplaced:
      // The rename is the moment the change is made: data.txt is either the
      // file it replaced or the new one.
      if (now.sameFile(head.after)) return ChangeFate::kMade;
      // No data.txt at all: the rename that makes the change never came.
      if (!now.exists || now.sameFile(head.before)) return ChangeFate::kNotMade;
      return ChangeFate::kUnknown;

    case Applied::kAppended: {
      // A cut append leaves at most a partial record past the old end, which
      // no scan reads and the next append cuts off.
      if (!now.exists) return head.before.exists ? ChangeFate::kUnknown : ChangeFate::kNotMade;
      if (head.before.exists && !now.sameFile(head.before)) return ChangeFate::kUnknown;
      const uint64_t whole = now.size - now.size % kRecordSize;
      const uint64_t from = head.before.exists ? head.before.size : 0;
      if (whole <= from) return ChangeFate::kNotMade;
      for (const ChangeItem& item : items) {
        Result<std::optional<studentRecord>> r = recordAt(item.number);
        if (!r.ok()) return r.status();
        if (!r->has_value() || !sameImage(**r, item.after)) return ChangeFate::kUnknown;
      }
      return ChangeFate::kMade;
    }

    case Applied::kInPlace: {
      if (!now.exists || !now.sameFile(head.before)) return ChangeFate::kUnknown;
      bool allAfter = true, allBefore = true;
      for (const ChangeItem& item : items) {
        Result<std::optional<studentRecord>> r = recordAt(item.number);
        if (!r.ok()) return r.status();
        if (!r->has_value()) return ChangeFate::kUnknown;
        allAfter = allAfter && sameImage(**r, item.after);
        allBefore = allBefore && sameImage(**r, item.before);
      }
      // Images alike on both sides change nothing: the change counts as made.
      if (allAfter) return ChangeFate::kMade;
      if (allBefore) return ChangeFate::kNotMade;
      return ChangeFate::kUnknown;
    }
  }
  return ChangeFate::kUnknown;
}

}  // namespace quorvan
