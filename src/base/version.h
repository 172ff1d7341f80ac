// What every program of the package prints for --version: its name and
// version, the copyright line and the licence, as GNU programs do.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

inline constexpr std::string_view kVersion = QUORVAN_VERSION;
inline constexpr std::string_view kCopyright = "Copyright (C) 2026 The Quorvan developers";

inline std::string versionText(std::string_view program) {
  std::string text(program);
  text += " ";
  text += kVersion;
  text += "\n";
  text += kCopyright;
  text +=
      "\n"
      "License MIT: <https://opensource.org/licenses/MIT>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

}  // namespace quorvan
