// Password digests in the crypt(3) format of /etc/shadow, through libcrypt.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvan {

// Why `hash` cannot be used to check a password, or "" when it can: it must
// be a complete crypt hash of a "$id$" method that libcrypt calls strong
// (yescrypt "$y$", SHA-512 "$6$", bcrypt "$2b$", ...). Clear text, DES, and
// what crypt_checksalt calls legacy or too cheap (MD5 "$1$", SHA-256 "$5$")
// are refused. Only the text is checked: no hash is computed.
std::string hashFault(std::string_view hash);
inline bool isUsableHash(std::string_view hash) { return hashFault(hash).empty(); }

// Whether `typed` hashes to `hash`; the results are compared in constant time.
bool passwordMatches(std::string_view typed, const std::string& hash);

// A fresh yescrypt hash of `password` with a random salt.
Result<std::string> makePasswordHash(std::string_view password);

}  // namespace quorvan
