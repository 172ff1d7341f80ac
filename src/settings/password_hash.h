// Password digests in the crypt(3) format of /etc/shadow, through libcrypt.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvan {

// Whether `hash` is a complete crypt hash of a method libcrypt verifies
// ("$y$..." yescrypt, "$6$..." SHA-512, ...). Clear text is never one.
bool isUsableHash(const std::string& hash);

// Whether `typed` hashes to `hash`; the results are compared in constant time.
bool passwordMatches(std::string_view typed, const std::string& hash);

// A fresh yescrypt hash of `password` with a random salt.
Result<std::string> makePasswordHash(std::string_view password);

}  // namespace quorvan
