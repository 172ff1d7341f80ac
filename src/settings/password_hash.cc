#include "settings/password_hash.h"

#include <crypt.h>
#include <string.h>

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

bool constantTimeEqual(const char* a, size_t aLen, const char* b, size_t bLen) {
  if (aLen != bLen) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < aLen; ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

}  // namespace

bool isUsableHash(const std::string& hash) {
  // Only the "$id$" methods: anything else could be a password in clear text.
  if (hash.size() < 4 || hash[0] != '$') return false;
  if (hash.find_first_of(" \t\r\n") != std::string::npos) return false;
  CryptArea area;
  const char* out = hashWith(area, "", hash);
  // A complete hash gives back a result of its own length and prefix.
  return out != nullptr && std::strlen(out) == hash.size() &&
         std::strncmp(out, hash.c_str(), hash.rfind('$')) == 0;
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
  std::string phrase(password);
  CryptArea area;
  const char* out = hashWith(area, phrase, salt);
  explicit_bzero(phrase.data(), phrase.size());
  if (out == nullptr) return Status::FromErrno("hash the password", errno ? errno : EINVAL);
  return std::string(out);
}

}  // namespace quorvan
