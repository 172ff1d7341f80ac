// Fuzzes the data file: the bytes are "data.txt" (any length, fields without
// their zero, control bytes), and every operation runs over it.
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"

namespace quorvan::fuzz {

void fuzzDataFile(const uint8_t* bytes, size_t size) {
  const std::string data(reinterpret_cast<const char*>(bytes), size);
  const std::string script =
      "\nann secret\n\n"
      "4\nAnn Lee\n\n\n"
      "4\n\n\n\n"
      "2\nAnn Lee\n\nX\n\n\n\n\n1\n2\n\n"
      "3\nAnn Lee\n\n"
      "3\n\n\n"
      "1\nI\nN\nC\nB\nA\nE\n1\n2\nn\n"
      "5\n";
  const std::string after = runSession(script, data);
  // Whole records that nobody deleted stay whole: the file never ends in a
  // partial record after an add.
  if (after.size() % kRecordSize != 0 && after.size() != data.size()) std::abort();
}

}  // namespace quorvan::fuzz

#ifdef QUORVAN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  quorvan::fuzz::fuzzDataFile(bytes, size);
  return 0;
}
#endif
