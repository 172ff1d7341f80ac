// Erasing students from "history.txt": every entry stays, with its head, its
// kind of change and its count of records, but an item that held one of the
// students keeps only its kind and number (a forgotten item, see
// history_format.h). The history is written anew through "temp.txt" and
// renamed over the old one under data.txt's lock, so no byte of a forgotten
// image stays in the file, not even as a cut-off tail.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "base/status.h"
#include "register/data_file.h"
#include "register/history_format.h"

namespace quorvan {

// The images a forget erases: those whose ID is one of the IDs, whose Full
// Name is one of the names, or that are byte for byte one of the images.
class ForgottenImages final {
 public:
  void addId(std::string id) { ids_.push_back({std::move(id), 0}); }
  void addName(std::string name) { names_.push_back({std::move(name), 0}); }
  // True when the image was not yet one of them.
  bool addImage(const studentRecord& image);

  // Whether `image` is to be erased; counts which ID or name it matched.
  bool matches(const studentRecord& image);
  bool matches(const ChangeItem& item);
  // How many images the n-th ID or name matched so far.
  uint64_t idMatches(size_t n) const { return ids_[n].matches; }
  uint64_t nameMatches(size_t n) const { return names_[n].matches; }
  size_t images() const { return images_.size(); }

 private:
  struct Key {
    std::string text;
    uint64_t matches;
  };
  std::vector<Key> ids_, names_;
  std::set<std::string> images_;
};

// Where the history holds the images: the changes, oldest first, and how
// many of their items.
struct HistoryFindings {
  std::vector<uint64_t> changes;
  uint64_t items = 0;
};

// Reads the history (`size` bytes of it) for the images. A change that
// rewrote one of them in place holds the student before and after it, so
// both of its images join `images`, and the history is read again until no
// more join: an older name or address of the student is found too.
Result<HistoryFindings> findInHistory(const ReadAt& read, uint64_t size, ForgottenImages& images);

// Where the entries of a history go as a forget rewrites them: each entry
// without the images kept as it is (its bytes from `start` to `next`, its
// mark with it); each one with them written anew: begun with its head,
// then its new bytes in pieces (its mark last), then ended.
struct ErasedEntries {
  std::function<Status(uint64_t start, uint64_t next)> kept;
  std::function<Status(const ChangeHead& head)> begin;
  std::function<Status(std::string_view bytes)> piece;
  std::function<Status()> end;
};
// Reads the history (`size` bytes of it, its header first) and hands every
// entry on to `to`, oldest first, with every item that `images` matches
// forgotten. A damaged entry, which may hold them, is refused (kDamaged).
Status eraseFromEntries(const ReadAt& read, uint64_t size, ForgottenImages& images, const ErasedEntries& to);

// Rewrites "history.txt" of the locked register with every item that
// `images` matches forgotten, each other byte as it was. The caller has
// settled the history.
Outcome eraseFromHistory(const OpenRegister& reg, ForgottenImages& images);

}  // namespace quorvan
