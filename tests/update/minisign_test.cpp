/*
 * Checks signature parsing and file verification against keys and signatures that minisign makes
 * afresh for each test. SetUp prepares two key pairs and a file; the tests sign that file, then
 * alter the signature, the key or the file. check() parses the signature, parses the key and
 * verifies the file in that order and returns the first error, so the tests look at the message or
 * call a parser directly where the failing step matters.
 */
#include "update/minisign.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "update/minisign_keys.h"

namespace qedrin::update {
namespace {

using qedrin::testing::MinisignKeys;
using qedrin::testing::write_text;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ours_ = keys_.make_key("ours");
    theirs_ = keys_.make_key("theirs");
    file_ = keys_.dir() / "qedrin";
    write_text(file_, std::string(200000, 'x') + "the program");
  }
  Status check(const std::string& sig_text, const std::string& key_text) {
    auto sig = parse_signature(sig_text);
    if (!sig) return err(sig.error());
    auto key = parse_public_key(key_text);
    if (!key) return err(key.error());
    // The file is read at each call, so a test can rewrite it and check the same signature again.
    return verify_file(file_, *sig, *key);
  }
  MinisignKeys keys_;
  std::string ours_, theirs_;
  std::filesystem::path file_;
};

TEST_F(MinisignTest, BothSignatureFormsOfOurKeyPass) {
  for (bool legacy : {false, true}) {
    const std::string sig = keys_.sign("ours", file_, legacy);
    EXPECT_TRUE(check(sig, ours_).ok()) << (legacy ? "legacy" : "prehashed") << ": " << check(sig, ours_).error();
    // The form is found from the signature text alone and must agree with the flag given to
    // minisign.
    EXPECT_EQ(parse_signature(sig)->prehashed, !legacy);
  }
}

TEST_F(MinisignTest, ChangedFilesAndOtherKeysAreRefused) {
  for (bool legacy : {false, true}) {
    const std::string sig = keys_.sign("ours", file_, legacy);
    const std::string other = keys_.sign("theirs", file_, legacy);
    auto refused = check(other, ours_);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("다른 열쇠"), std::string::npos) << refused.error();

    // Same key id, different key: the id alone must not be trusted.
    auto our_key = parse_public_key(ours_);
    auto forged = parse_signature(other);
    // With the ids made equal, only the signature check itself is left to refuse.
    forged->key_id = our_key->key_id;
    EXPECT_FALSE(verify_file(file_, *forged, *our_key).ok());

    // One byte changed, then a byte cut off (a truncated download).
    const std::string body = qedrin::testing::read_text(file_);
    std::string changed = body;
    // Flipping the lowest bit turns 'x' (0x78) into 'y' (0x79) and keeps the length.
    changed[1000] ^= 1;
    write_text(file_, changed);
    EXPECT_FALSE(check(sig, ours_).ok());
    write_text(file_, body.substr(0, body.size() - 1));
    EXPECT_FALSE(check(sig, ours_).ok());
    // Passing again with the original bytes shows that the edits caused the refusals, and leaves
    // the file right for the next round.
    write_text(file_, body);
    EXPECT_TRUE(check(sig, ours_).ok());
  }
}

TEST_F(MinisignTest, AnEditedTrustedCommentIsRefused) {
  std::string sig = keys_.sign("ours", file_, false, "version 0.2.23");
  const auto at = sig.find("version 0.2.23");
  ASSERT_NE(at, std::string::npos);
  // Both texts have 14 characters, so the layout stays intact. The file's own signature still
  // holds; the second signature, which covers the trusted comment, is what fails.
  sig.replace(at, 14, "version 9.9.99");
  auto refused = check(sig, ours_);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("설명 줄"), std::string::npos) << refused.error();
}

TEST_F(MinisignTest, MalformedTextsAreRefused) {
  const std::string sig = keys_.sign("ours", file_);
  const auto lines_from = [&](std::size_t skip) {
    std::string s = sig;
    for (std::size_t i = 0; i < skip; ++i) s.erase(0, s.find('\n') + 1);
    return s;
  };
  std::string unknown_alg = sig;
  // "RU" encodes 'E' (0x45) and the upper half, 0100, of 'D' (0x44). 'X' makes that half 0111, so
  // the second byte becomes 0x74, 't'.
  unknown_alg.replace(unknown_alg.find("\nRU") + 1, 2, "RX");  // "EX.." is no algorithm
  for (const std::string& bad :
       {std::string(), std::string("hello"), lines_from(1), sig + "extra line\n", unknown_alg}) {
    EXPECT_FALSE(parse_signature(bad).ok()) << bad;
  }
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nRWQshort\n").ok());
  EXPECT_FALSE(parse_public_key("").ok());
  EXPECT_FALSE(parse_public_key(sig).ok());
  auto k = parse_public_key(ours_);
  ASSERT_TRUE(k.ok());
  // The comment names the id as a number, without leading zeros.
  std::string id = key_id_text(k->key_id);
  EXPECT_EQ(id.size(), 16u);
  // The position of the first other digit is the number of zeros to drop: "00A1" would lose two.
  // The bound keeps one digit if all are zeros, where the search finds nothing.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(ours_.find("public key " + id + "\n"), std::string::npos) << id << " in " << ours_;
}

}  // namespace
}  // namespace qedrin::update
