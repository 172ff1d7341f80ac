/*
 * Reads through one descriptor in pieces of up to 64 KiB, the length of the text so far being the
 * next offset.
 */
#include "files/read_file.h"

#include <fcntl.h>

namespace quorvan {

Result<std::string> readWholeFile(FileSystem& fs, std::string_view name, size_t maxBytes,
                                  FileInfo* info) {
  Result<File> file = openFile(fs, name, O_RDONLY);
  if (!file.ok()) return file.status();
  if (info != nullptr) {
    Result<FileInfo> st = file->stat();
    if (!st.ok()) return st.status();
    *info = *st;
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    Result<size_t> n = file->read(buf, sizeof buf, text.size());
    if (!n.ok()) return n.status();
    if (*n == 0) return text;
    text.append(buf, *n);
    // Tested after each piece: exactly maxBytes passes, and the text never exceeds maxBytes by
    // more than 65536.
    if (text.size() > maxBytes) return Status::Failure("read", "the file is too large");
  }
}

}  // namespace quorvan
