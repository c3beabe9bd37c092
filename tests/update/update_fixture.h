// Test material for the updater: minisign key pairs and signatures made with libsodium at run time (the
// same file texts the minisign tool writes), update packages written with libarchive, and the page's
// sorting of failure texts.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

struct TestKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  static TestKey generate() {
    if (sodium_init() < 0) std::abort();
    TestKey key;
    crypto_sign_keypair(key.pk.data(), key.sk.data());
    randombytes_buf(key.id.data(), key.id.size());
    return key;
  }

  // The two-line key file.
  std::string key_file() const {
    std::string raw = "Ed" + bytes_of(id.data(), id.size()) + bytes_of(pk.data(), pk.size());
    return "untrusted comment: minisign public key 0123456789ABCDEF\n" + base64(raw) + "\n";
  }
  // The setting's form: Base64 of the key file.
  std::string setting() const { return base64(key_file()); }
};

struct SignatureParts {
  std::string algorithm = "ED";
  std::array<unsigned char, 8> key_id{};
  std::string signature;  // 64 bytes
  std::string trusted_comment = "timestamp:1700000000\tfile:vellora.tar.gz";
  std::string global;  // 64 bytes

  std::string file_text() const {
    std::string line = algorithm + bytes_of(key_id.data(), key_id.size()) + signature;
    return "untrusted comment: signature from minisign secret key\n" + base64(line) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
  }
  std::string setting() const { return base64(file_text()); }
};

inline std::string detached(const TestKey& key, std::string_view message) {
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.sk.data());
  return bytes_of(sig.data(), sig.size());
}

// A signature of data as minisign makes it ("ED": over BLAKE2b-512 of the data; "Ed": over the data).
inline SignatureParts sign(const TestKey& key, std::string_view data, bool prehashed = true) {
  SignatureParts parts;
  parts.algorithm = prehashed ? "ED" : "Ed";
  parts.key_id = key.id;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    parts.signature = detached(key, bytes_of(digest.data(), digest.size()));
  } else {
    parts.signature = detached(key, data);
  }
  parts.global = detached(key, parts.signature + parts.trusted_comment);
  return parts;
}

struct PackageEntry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;  // regular files
  std::string link;     // symbolic and hard links
  int perm = 0644;
  // A sparse regular file: content is its whole length, of which only these (offset, length) runs are
  // data; the rest is holes and is not stored.
  std::vector<std::pair<std::int64_t, std::int64_t>> data_runs;
};

// A fake program for version: a shell script that prints the version it belongs to.
inline PackageEntry program_entry(const std::string& version) {
  return {"versions/" + version + "/vellora", AE_IFREG, "#!/bin/sh\necho " + version + "\n", "", 0755};
}

inline std::vector<PackageEntry> good_entries(const std::string& version) {
  return {{"versions/", AE_IFDIR, "", "", 0755},
          {"versions/" + version + "/", AE_IFDIR, "", "", 0755},
          program_entry(version),
          {"versions/" + version + "/libvellora-core.so", AE_IFREG, std::string(5000, 'c'), "", 0644},
          {"versions/" + version + "/share/", AE_IFDIR, "", "", 0755},
          {"versions/" + version + "/share/readme.txt", AE_IFREG, "hello", "", 0644},
          {"versions/" + version + "/readme.txt", AE_IFLNK, "", "share/readme.txt", 0777}};
}

// Writes a gzip-compressed tar (pax) of the entries and answers its bytes.
inline std::string write_package(const std::filesystem::path& file,
                                 const std::vector<PackageEntry>& entries) {
  struct archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, file.c_str());
  for (const PackageEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (!e.link.empty() && e.type == AE_IFREG) archive_entry_set_hardlink(entry, e.link.c_str());
    archive_entry_set_size(
        entry, e.type == AE_IFREG && e.link.empty() ? static_cast<la_int64_t>(e.content.size()) : 0);
    for (const auto& [offset, length] : e.data_runs) archive_entry_sparse_add_entry(entry, offset, length);
    archive_write_header(out, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(out, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The page's sorting of update failures (first matching kind wins, case-insensitive).
enum class Kind { signature, disk, not_found, network, other };

inline Kind classify(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto any = [&](std::initializer_list<const char*> words) {
    for (const char* word : words) {
      if (text.find(word) != std::string::npos) return true;
    }
    return false;
  };
  if (any({"signature", "verify", "public key", "format"})) return Kind::signature;
  if (any({"space", "disk", "os error 112"})) return Kind::disk;
  if (any({"404", "not found", "status code 404"})) return Kind::not_found;
  if (any({"network", "connect", "timeout", "timed out", "dns", "offline", "request"})) return Kind::network;
  return Kind::other;
}

}  // namespace vellora::test
