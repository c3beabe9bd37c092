/*
 * Decodes minisign key and signature files and checks a file against them with libsodium.
 * decode_public_key and decode_signature both undo the outer Base64, split the text with lines_of
 * and decode each binary line with the strict base64_decode, checking the algorithm bytes and
 * fixed lengths. verify_file compares key ids, reads the descriptor from its start, either hashing
 * it in chunks with BLAKE2b or collecting it whole for the legacy form, then verifies the file
 * signature and finally the global signature over signature and trusted comment.
 */
#include "update/minisign.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "update/texts.h"

namespace vellora::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// A legacy signature is pure Ed25519 over the file itself, which libsodium only checks over the whole
// message in memory; such files are held to this size (a prehashed signature streams at any size).
constexpr std::size_t kLegacyMaxBytes = 64u << 20;

// sodium_init returns 0 when it initialises, 1 when already initialised and -1 on failure, so
// repeated calls count as ready.
bool sodium_ready() { return sodium_init() >= 0; }

// Strict standard Base64 (padding required, no white space); the whole text must be consumed.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  // Three bytes per four characters plus three bound the decoded length: an 8-character text gets
  // a 9-byte buffer and decodes to at most 6 bytes.
  out.assign(text.size() / 4 * 3 + 3, 0);
  std::size_t length = 0;
  const char* end = nullptr;
  if (text.empty() || sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                                        &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // With no characters to ignore, white space stops decoding early; end must reach the text's end,
  // so anything after a valid prefix is refused.
  if (end != text.data() + text.size()) return false;
  out.resize(length);
  return true;
}

// The file's lines; a final line end is optional, "\r\n" counts as one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b"; an empty text gives no lines.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decoded_text(std::string_view base64, std::string_view what) {
  std::vector<std::uint8_t> bytes;
  if (!base64_decode(base64, bytes)) return fail(std::string(what) + "not Base64");
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<MinisignPublicKey> decode_public_key(std::string_view base64_key_file) {
  const std::string prefix(texts::kBadPublicKey);
  Result<std::string> text = decoded_text(base64_key_file, prefix);
  if (!text) return text.failure();
  std::vector<std::string_view> lines = lines_of(*text);
  // Exactly two lines, so a blank line after the key ("a\nb\n\n" gives three) is refused.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail(prefix + "not a key file");
  std::vector<std::uint8_t> key;
  if (!base64_decode(lines[1], key)) return fail(prefix + "the key line is not Base64");
  // 42 bytes: two algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key.
  if (key.size() != 42) return fail(prefix + "the key has the wrong length");
  if (key[0] != 'E' || key[1] != 'd') return fail(prefix + "unknown key algorithm");
  MinisignPublicKey out;
  std::copy(key.begin() + 2, key.begin() + 10, out.key_id.begin());
  std::copy(key.begin() + 10, key.end(), out.key.begin());
  return out;
}

Result<MinisignSignature> decode_signature(std::string_view base64_signature_file) {
  const std::string prefix(texts::kBadSignature);
  Result<std::string> text = decoded_text(base64_signature_file, prefix);
  if (!text) return text.failure();
  std::vector<std::string_view> lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(prefix + "not a signature file");
  }
  std::vector<std::uint8_t> bytes;
  if (!base64_decode(lines[1], bytes)) return fail(prefix + "the signature line is not Base64");
  // 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (bytes.size() != 74) return fail(prefix + "the signature has the wrong length");
  MinisignSignature out;
  if (bytes[0] == 'E' && bytes[1] == 'D') {
    out.prehashed = true;
  } else if (bytes[0] == 'E' && bytes[1] == 'd') {
    out.prehashed = false;
  } else {
    return fail(prefix + "unknown signature algorithm");
  }
  std::copy(bytes.begin() + 2, bytes.begin() + 10, out.key_id.begin());
  std::copy(bytes.begin() + 10, bytes.end(), out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  // bytes is reused; base64_decode resizes it to the new length.
  if (!base64_decode(lines[3], bytes)) return fail(prefix + "the global signature is not Base64");
  if (bytes.size() != 64) return fail(prefix + "the global signature has the wrong length");
  std::copy(bytes.begin(), bytes.end(), out.global_signature.begin());
  return out;
}

Status verify_file(int fd, const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (!sodium_ready()) return fail(std::string(texts::kUnreadable));
  // The key id is compared first, so a signature by another key fails as kKeyIdMismatch without
  // reading the file.
  if (signature.key_id != key.key_id) return fail(std::string(texts::kKeyIdMismatch));
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(std::string(texts::kUnreadable));
  if (!signature.prehashed) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(std::string(texts::kUnreadable));
    // The legacy form needs the whole file in memory, so its size is checked before reading and
    // the bytes read are capped again below.
    if (static_cast<std::uint64_t>(info.st_size) > kLegacyMaxBytes)
      return fail(std::string(texts::kLegacyTooLarge));
  }

  crypto_generichash_state hash;
  // crypto_generichash with crypto_generichash_BYTES_MAX is BLAKE2b with a 64-byte digest; the
  // state is set up for both forms but fed only when prehashed.
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> whole;  // legacy only
  std::vector<std::uint8_t> chunk(1 << 16);
  while (true) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string(texts::kUnreadable));
    if (n == 0) break;
    if (signature.prehashed) {
      crypto_generichash_update(&hash, chunk.data(), static_cast<unsigned long long>(n));
    } else {
      if (whole.size() + static_cast<std::size_t>(n) > kLegacyMaxBytes)
        return fail(std::string(texts::kLegacyTooLarge));
      whole.insert(whole.end(), chunk.begin(), chunk.begin() + n);
    }
  }
  int file_ok = -1;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&hash, digest.data(), digest.size());
    // For "ED" the Ed25519 signature covers the 64-byte digest, not the file's bytes.
    file_ok =
        crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    file_ok =
        crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(), key.key.data());
  }
  if (file_ok != 0) return fail(std::string(texts::kFileSignature));

  // The global message is the 64 signature bytes followed by the trusted comment's text, without
  // its prefix or line end.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail(std::string(texts::kGlobalSignature));
  }
  // The descriptor's offset is left at the end of the file.
  return {};
}

}  // namespace vellora::update
