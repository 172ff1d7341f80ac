#include "settings/password_hash.h"

#include <crypt.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvan {

namespace {

// crypt_rn wants its work area zeroed before first use; it is large, so it
// lives on the heap, and is wiped afterwards since it saw the password.
struct CryptArea {
  CryptArea() : data(std::make_unique<crypt_data>()) { std::memset(data.get(), 0, sizeof *data); }
  ~CryptArea() { explicit_bzero(data.get(), sizeof *data); }
  std::unique_ptr<crypt_data> data;
};

// Returns the hash of `phrase` with `setting`, or nullptr on failure (never
// the "*" failure token some libcrypt builds return instead).
const char* hashWith(CryptArea& area, const std::string& phrase, const std::string& setting) {
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), area.data.get(), sizeof *area.data);
  if (out == nullptr || out[0] == '*') return nullptr;
  return out;
}

// The strong methods and the length of the checksum that ends their hashes
// (for bcrypt, the salt and checksum that follow the cost).
struct StrongMethod {
  std::string_view prefix;
  size_t checksumLength;
};
constexpr StrongMethod kStrongMethods[] = {
    {"$y$", 43}, {"$gy$", 43}, {"$7$", 43}, {"$6$", 86}, {"$2b$", 53}, {"$2y$", 53}, {"$2a$", 53},
};

bool constantTimeEqual(const char* a, size_t aLen, const char* b, size_t bLen) {
  if (aLen != bLen) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < aLen; ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

}  // namespace

std::string hashFault(std::string_view hash) {
  const std::string notAHash = "the password is not a crypt hash (clear text is not accepted)";
  // Only the "$id$" methods: anything else could be a password in clear text.
  if (hash.size() < 4 || hash[0] != '$') return notAHash;
  const std::string setting(hash);
  switch (crypt_checksalt(setting.c_str())) {
    case CRYPT_SALT_OK:
      break;
    case CRYPT_SALT_INVALID:
      return notAHash;
    default:
      return "the password hash uses a method that libcrypt calls legacy or too cheap";
  }
  // crypt_checksalt looks at the method and its setting; a complete hash also
  // ends in a checksum of the method's length after its last "$".
  const size_t last = hash.rfind('$');
  const std::string_view checksum = hash.substr(last + 1);
  const bool ascii64 = std::all_of(checksum.begin(), checksum.end(), [](char ch) {
    return ch == '.' || ch == '/' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
           (ch >= 'a' && ch <= 'z');
  });
  for (const StrongMethod& method : kStrongMethods) {
    if (!hash.starts_with(method.prefix)) continue;
    if (last <= method.prefix.size() || checksum.size() != method.checksumLength || !ascii64)
      return notAHash;
    return "";
  }
  return notAHash;
}

bool passwordMatches(std::string_view typed, const std::string& hash) {
  if (typed.find('\0') != std::string_view::npos) return false;
  std::string phrase(typed);
  CryptArea area;
  const char* out = hashWith(area, phrase, hash);
  explicit_bzero(phrase.data(), phrase.size());
  if (out == nullptr) return false;
  return constantTimeEqual(out, std::strlen(out), hash.data(), hash.size());
}

Result<std::string> makePasswordHash(std::string_view password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // Ask for yescrypt by name: an empty prefix would pick the weak DES method.
  // A null random source makes libcrypt take its salt from the system.
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr)
    return Status::FromErrno("make a salt", errno ? errno : EINVAL);
  // crypt reads a C string: a zero byte would cut the password short.
  if (password.find('\0') != std::string_view::npos)
    return Status::Failure("hash the password", "the password holds a zero byte");
  std::string phrase(password);
  CryptArea area;
  const char* out = hashWith(area, phrase, salt);
  explicit_bzero(phrase.data(), phrase.size());
  if (out == nullptr) return Status::FromErrno("hash the password", errno ? errno : EINVAL);
  return std::string(out);
}

}  // namespace quorvan
