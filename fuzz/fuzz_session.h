// What the fuzz targets share: a whole session over an in-memory register,
// with a fake clock, and the checks that must hold after any session.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "store/folder_store.h"
#include "front_screens/screens.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"

namespace quorvan::fuzz {

// Runs the whole program on `script` over a register holding `data`, and
// returns the register afterwards.
inline std::string runSession(const std::string& script, const std::string& data) {
  static const LoginSettings settings{"ann", testing::quickHash("secret")};
  testing::ScriptedInput input(script);
  testing::FakeClock clock;
  std::ostringstream out;
  Console console(input, out, clock);
  testing::MemoryFileSystem files;
  files.put("data.txt", data);
  FolderStore store(files);
  ProgramState state{console, store};
  if (runProgram(state, settings) != 0) std::abort();
  const std::string* now = files.get("data.txt");
  if (now == nullptr) std::abort();  // nothing may remove the register
  if (files.get("temp.txt") != nullptr) std::abort();  // nor leave the scratch file
  return *now;
}

// The fuzz targets' bodies, also replayed over the corpus by the tests.
void fuzzSession(const uint8_t* bytes, size_t size);
void fuzzDataFile(const uint8_t* bytes, size_t size);
void fuzzCsvImport(const uint8_t* bytes, size_t size);
void fuzzWorkbookImport(const uint8_t* bytes, size_t size);

}  // namespace quorvan::fuzz
