// What in a stored record an import would refuse, though the register is
// not damaged by it: the record can be kept and shown, but not exported and
// imported back as it is, nor (for a name with blanks at its ends) typed
// back on the screens that look records up by name.
#pragma once

#include <string>
#include <vector>

namespace quorvan {

// Each such fault of the 200-byte record at `record`, as "Full Name has a
// leading or trailing blank", "ID has a blank", "Address has the control byte
// \x1b", "Email Address has bytes that are not UTF-8" or "every byte is zero".
// A field without its terminating zero, or holding a line feed, is damage and
// is left to the check's own report. Empty, without allocating, for a record
// an import would take.
std::vector<std::string> recordNotices(const char* record);

}  // namespace quorvan
