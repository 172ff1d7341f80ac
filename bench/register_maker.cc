#include "register_maker.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace quorvan::bench {

namespace {

const char* const kFirst[] = {"Ann", "Bob", "Chen", "Dara", "Emil", "Farah", "Goran", "Hana",
                              "Ivo", "Jana", "Kofi", "Lena", "Milo", "Nora", "Omar", "Pia"};
const char* const kLast[] = {"Lee", "Ray", "Novak", "Okafor", "Silva", "Tanaka", "Weber",
                             "Horvat", "Kowalski", "Haddad", "Moreau", "Lindqvist", "Rossi"};

}  // namespace

studentRecord benchRecord(uint64_t i, uint64_t count, bool everyOtherTwin) {
  studentRecord r{};
  const std::string n = std::to_string(i);
  storeField(r.id, "S" + n);
  std::string name = std::string(kFirst[i % 16]) + " " + kLast[(i / 16) % 13];
  if (everyOtherTwin && i % 2 == 1) name = kTwinName;
  if (i + 1 == count) name = kLastName;
  storeField(r.fullName, name);
  storeField(r.className, std::to_string(1 + i % 12));
  storeField(r.branch, i % 3 ? "Computer Science" : "Electrical Engineering");
  storeField(r.address, std::to_string(1 + i % 200) + " Harbour Road, Northfield");
  storeField(r.email, "student" + n + "@school.example");
  storeField(r.rollNo, n);
  storeField(r.phoneNo, "555-" + std::to_string(1000 + i % 9000));
  return r;
}

void writeRegister(const std::string& path, uint64_t count, bool everyOtherTwin) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::vector<studentRecord> block;
  block.reserve(8192);
  for (uint64_t i = 0; i < count; ++i) {
    block.push_back(benchRecord(i, count, everyOtherTwin));
    if (block.size() == block.capacity() || i + 1 == count) {
      const size_t bytes = block.size() * sizeof(studentRecord);
      const char* p = reinterpret_cast<const char*>(block.data());
      size_t done = 0;
      while (done < bytes) {
        const ssize_t w = ::write(fd, p + done, bytes - done);
        if (w <= 0) throw std::runtime_error("cannot write " + path);
        done += static_cast<size_t>(w);
      }
      block.clear();
    }
  }
  ::close(fd);
}

}  // namespace quorvan::bench
