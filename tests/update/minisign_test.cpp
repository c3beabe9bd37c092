// Minisign verification: the good "ED" and legacy "Ed" signatures hold; another key, any changed byte in
// the file, the signature, the trusted comment or the global signature, and malformed key or signature
// texts are refused with a text the page sorts as a signature failure. Signatures from the real minisign
// tool verify too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "support/temp_dir.h"
#include "update/minisign.h"
#include "update/texts.h"
#include "update/update_fixture.h"

namespace vellora::test {
namespace {

using update::decode_public_key;
using update::decode_signature;
using update::verify_file;

class MinisignTest : public ::testing::Test {
 protected:
  TempDir dir_{"vellora-minisign"};
  TestKey key_ = TestKey::generate();
  std::string data_ = std::string(200000, 'x') + "the package";

  // Verifies data with the key setting and signature setting; the failure text, or "" when it held.
  std::string outcome(const std::string& data, const std::string& key_setting,
                      const std::string& sig_setting) {
    auto key = decode_public_key(key_setting);
    if (!key) return key.error();
    auto signature = decode_signature(sig_setting);
    if (!signature) return signature.error();
    write_file(dir_ / "package", data);
    int fd = ::open((dir_ / "package").c_str(), O_RDONLY);
    Status verified = verify_file(fd, *key, *signature);
    ::close(fd);
    return verified ? "" : verified.error();
  }
};

TEST_F(MinisignTest, VerificationTable) {
  const std::string key = key_.setting();
  const SignatureParts good = sign(key_, data_);
  TestKey other = TestKey::generate();
  std::string flipped_data = data_;
  flipped_data[1234] ^= 0x01;
  auto changed = [&](const std::function<void(SignatureParts&)>& change) {
    SignatureParts parts = good;
    change(parts);
    return parts.setting();
  };
  std::string key_file = key_.key_file();
  std::string short_key_line = key_file;  // the key line of 41 bytes instead of 42
  {
    std::string raw = "Ed" + bytes_of(key_.id.data(), 8) + bytes_of(key_.pk.data(), 31);
    short_key_line = "untrusted comment: minisign public key 0123456789ABCDEF\n" + base64(raw) + "\n";
  }

  struct Case {
    const char* what;
    std::string data;
    std::string key;
    std::string signature;
    std::string_view error;  // empty: verifies
  };
  const Case cases[] = {
      {"good prehashed ED", data_, key, good.setting(), ""},
      {"good legacy Ed", data_, key, sign(key_, data_, false).setting(), ""},
      {"empty file, ED", "", key, sign(key_, "").setting(), ""},
      {"another key (key id differs)", data_, key, sign(other, data_).setting(),
       update::texts::kKeyIdMismatch},
      {"another key under our key id", data_, key, changed([&](SignatureParts& p) {
         p = sign(other, data_);
         p.key_id = key_.id;
       }),
       update::texts::kFileSignature},
      {"flipped byte in the file", flipped_data, key, good.setting(), update::texts::kFileSignature},
      {"legacy signature, flipped byte in the file", flipped_data, key, sign(key_, data_, false).setting(),
       update::texts::kFileSignature},
      {"ED relabelled as Ed", data_, key, changed([](SignatureParts& p) { p.algorithm = "Ed"; }),
       update::texts::kFileSignature},
      {"flipped byte in the signature", data_, key,
       changed([](SignatureParts& p) { p.signature[10] ^= 0x20; }), update::texts::kFileSignature},
      {"flipped byte in the trusted comment", data_, key,
       changed([](SignatureParts& p) { p.trusted_comment[3] ^= 0x01; }), update::texts::kGlobalSignature},
      {"flipped byte in the global signature", data_, key,
       changed([](SignatureParts& p) { p.global[63] ^= 0x80; }), update::texts::kGlobalSignature},
      {"truncated key", data_, key.substr(0, 100), good.setting(), update::texts::kBadPublicKey},
      {"key cut at a whole Base64 group", data_, base64(key_file.substr(0, 90)), good.setting(),
       update::texts::kBadPublicKey},
      {"key not Base64", data_, "not*base64!" + key.substr(11), good.setting(), update::texts::kBadPublicKey},
      {"key of the wrong length", data_, base64(short_key_line), good.setting(),
       update::texts::kBadPublicKey},
      {"bare key line instead of the key file", data_, key_file.substr(key_file.find('\n') + 1, 56),
       good.setting(), update::texts::kBadPublicKey},
      {"truncated signature", data_, key, good.setting().substr(0, 120), update::texts::kBadSignature},
      {"signature not Base64", data_, key, "%%" + good.setting().substr(2), update::texts::kBadSignature},
      {"signature with a short global signature", data_, key,
       changed([](SignatureParts& p) { p.global.resize(60); }), update::texts::kBadSignature},
      {"unknown algorithm", data_, key, changed([](SignatureParts& p) { p.algorithm = "XX"; }),
       update::texts::kBadSignature},
  };
  for (const Case& c : cases) {
    std::string error = outcome(c.data, c.key, c.signature);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.what;
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
      EXPECT_EQ(classify(error), Kind::signature) << c.what << ": " << error;
    }
  }
}

// A legacy signature covers the file itself, read whole into memory: above the bound it is refused before
// reading, as a signature failure; a prehashed one streams at any size.
TEST_F(MinisignTest, LegacySignaturesAreHeldToAMemoryBound) {
  const std::size_t bound = 64u << 20;
  const std::string at_bound(bound, '\0');
  const std::string over_bound(bound + 1, '\0');
  struct Case {
    const char* what;
    const std::string& data;
    bool prehashed;
    std::string_view error;  // empty: verifies
  };
  const Case cases[] = {
      {"legacy at the bound", at_bound, false, ""},
      {"legacy one byte over", over_bound, false, update::texts::kLegacyTooLarge},
      {"prehashed over the bound", over_bound, true, ""},
  };
  for (const Case& c : cases) {
    std::string error = outcome(c.data, key_.setting(), sign(key_, c.data, c.prehashed).setting());
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.what;
    } else {
      EXPECT_EQ(error, c.error) << c.what;
      EXPECT_EQ(classify(error), Kind::signature) << c.what;
    }
  }
}

TEST_F(MinisignTest, SignaturesOfTheMinisignToolVerify) {
  // A key pair and signatures made by the minisign tool itself, prehashed and legacy.
  auto path = [&](const char* name) { return (dir_ / name).string(); };
  write_file(dir_ / "signed", data_);
  std::string make = "minisign -G -f -W -p " + path("k.pub") + " -s " + path("k.key") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "minisign is needed (scripts/setup installs it)";
  std::ifstream pub(path("k.pub"));
  std::string key_text((std::istreambuf_iterator<char>(pub)), std::istreambuf_iterator<char>());
  std::string key = base64(key_text);
  // The file is a comment line (with the key id in hex, whose length varies with its leading zeros) and the
  // key's 42 bytes in Base64 on a line of their own.
  const std::string key_line = key_text.substr(key_text.find('\n') + 1);
  EXPECT_EQ(key_line.size(), 57u) << key_text;
  for (const char* legacy : {"", " -l"}) {
    std::string sign_cmd = "minisign -S" + std::string(legacy) + " -s " + path("k.key") + " -m " +
                           path("signed") + " -x " + path("signed.minisig") +
                           " -t 'file:package' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign_cmd.c_str()), 0);
    std::ifstream sig(path("signed.minisig"));
    std::string sig_text((std::istreambuf_iterator<char>(sig)), std::istreambuf_iterator<char>());
    EXPECT_EQ(outcome(data_, key, base64(sig_text)), "") << "legacy:" << legacy;
    std::string tampered = data_;
    tampered.back() ^= 0x01;
    EXPECT_EQ(outcome(tampered, key, base64(sig_text)), update::texts::kFileSignature) << "legacy:" << legacy;
  }
}

}  // namespace
}  // namespace vellora::test
