// A zip file made through libzip in an unnamed scratch file, one of whose
// members is handed over as it is made: libzip, on a thread of its own,
// pulls that member's bytes a block at a time and deflates them at the
// level asked for, while the caller makes the next block, so the member is
// never held whole, in memory or on disk. (libzip writes a zip file only
// when it is closed, and goes back over what it wrote: hence the thread, and
// the scratch file, which holds the compressed file alone.)
#pragma once

#include <zip.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "exchange/scratch_file.h"

namespace quorvan {

class StreamedZip final {
 public:
  // The zip file, in a scratch file of ScratchFile::folder().
  static Result<std::unique_ptr<StreamedZip>> create();
  ~StreamedZip();
  StreamedZip(const StreamedZip&) = delete;
  StreamedZip& operator=(const StreamedZip&) = delete;

  // A member of the given bytes, before the streamed one is started:
  // deflated at `level` (1 fastest to 9 smallest), or stored as it is with 0.
  Status add(const std::string& name, std::string bytes, int level);
  // Starts the member whose bytes come through write(), deflated at
  // `level`; no member is added after it. `sizeHint` is a bound on its size,
  // by which libzip tells whether it needs the zip format's 64-bit sizes.
  Status startStreamed(const std::string& name, int level, uint64_t sizeHint);
  // More of the streamed member: the text made so far, which is taken
  // (`block` is left empty); waits while libzip is a few blocks behind.
  Status write(std::string& block);
  // Ends the streamed member and finishes the zip file; then fd() holds it.
  Status finish();
  int fd() const;

 private:
  class Impl;
  explicit StreamedZip(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvan
