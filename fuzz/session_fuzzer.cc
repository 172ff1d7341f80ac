// Fuzzes the console: the bytes are everything the operator types, from the
// title page on, over a small sound register.
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"

namespace quorvan::fuzz {

void fuzzSession(const uint8_t* bytes, size_t size) {
  std::string data;
  data += testing::bytesOf(testing::makeRecord("A1", "Ann Lee", "10", "CS", "Main", "a@x", "7", "5"));
  data += testing::bytesOf(testing::makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "b@x", "8", "6"));
  data += testing::bytesOf(testing::makeRecord("E3", ""));
  const std::string after = runSession(std::string(reinterpret_cast<const char*>(bytes), size), data);
  // Every write is of whole records, so a sound register stays whole.
  if (after.size() % kRecordSize != 0) std::abort();
}

}  // namespace quorvan::fuzz

#ifdef QUORVAN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  quorvan::fuzz::fuzzSession(bytes, size);
  return 0;
}
#endif
