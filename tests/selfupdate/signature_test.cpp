// Manifest signatures: only the exact bytes signed by a configured key pass.
#include "selfupdate/signature.h"
#include "support/errors.h"
#include "temp_dir.h"
#include "update_set_builder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace belvora {
namespace {

// Checks the steps between a configured key list and a trusted manifest: base64 text is decoded
// strictly, key text becomes raw keys, and a signature is tested against those keys over the exact
// manifest bytes. The signing tests make their own key pairs, so a valid signature and one by a
// stranger can be compared. File digests are checked separately, against a second implementation
// and a known constant.
TEST(Base64, DecodesOnlyCanonicalText) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(DecodeBase64("TWFu", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Man");
    ASSERT_TRUE(DecodeBase64("TWE=", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Ma");
    ASSERT_TRUE(DecodeBase64("TQ==", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "M");
    ASSERT_TRUE(DecodeBase64("", bytes));
    EXPECT_TRUE(bytes.empty());
    // In order: length not a multiple of four, padding inside a group, too much padding, a line
    // break, leftover bits not zero (R is 010001, and only its top two bits belong to the byte),
    // data after padding, a foreign character.
    for (const char* bad : {"TWF", "TW=u", "T===", "TWFu\n", "TR==", "TWE=TWFu", "TW!u"})
        EXPECT_FALSE(DecodeBase64(bad, bytes)) << bad;
}

TEST(ParseUpdatePublicKeys, TakesCommaSeparatedRawKeys) {
    testing::UpdateKeyPair a, b;
    EXPECT_EQ(
        ParseUpdatePublicKeys(" " + a.PublicKeyBase64() + " , " + b.PublicKeyBase64() + ",").size(),
        2u);
    // "TWFu" is valid base64 but yields only three bytes, and one bad entry spoils the whole list.
    for (const std::string& bad :
         {std::string(), std::string(" , "), std::string("TWFu"), a.PublicKeyBase64() + ",garbage"})
        EXPECT_THROW(ParseUpdatePublicKeys(bad), Error) << bad;
}

TEST(VerifyManifestSignature, AcceptsOnlyTheSignedBytesAndAConfiguredKey) {
    testing::UpdateKeyPair signer, other;
    const std::string manifest = "[belvora-cli]\r\nVerId=1.0.0.2\r\n";
    const std::string signature = signer.Sign(manifest);
    const auto keys = ParseUpdatePublicKeys(signer.PublicKeyBase64());
    const auto both =
        ParseUpdatePublicKeys(other.PublicKeyBase64() + "," + signer.PublicKeyBase64());
    const auto otherOnly = ParseUpdatePublicKeys(other.PublicKeyBase64());

    EXPECT_TRUE(VerifyManifestSignature(manifest, signature, keys));
    // A line end after the signature is tolerated here, although DecodeBase64 itself refuses one.
    EXPECT_TRUE(VerifyManifestSignature(manifest, signature + "\r\n", keys));
    EXPECT_TRUE(VerifyManifestSignature(manifest, signature, both));

    std::string tampered = manifest;
    // The third character from the end is the last version digit, before "\r\n".
    tampered[tampered.size() - 3] = '3';
    EXPECT_FALSE(VerifyManifestSignature(tampered, signature, keys));
    EXPECT_FALSE(VerifyManifestSignature(manifest + "\n", signature, keys));
    EXPECT_FALSE(VerifyManifestSignature(manifest, signature, otherOnly));
    EXPECT_FALSE(VerifyManifestSignature(manifest, other.Sign(manifest), keys));
    EXPECT_FALSE(VerifyManifestSignature(manifest, "", keys));
    // Dropping four characters leaves decodable base64 that is three bytes short.
    EXPECT_FALSE(VerifyManifestSignature(manifest, signature.substr(4), keys));
    EXPECT_FALSE(VerifyManifestSignature(manifest, std::string(5000, 'A'), keys));
}

TEST(Sha256FileHex, MatchesAnIndependentDigest) {
    testing::TempDir dir;
    const auto file = dir / "p.bin";
    std::ofstream(file, std::ios::binary) << std::string(100000, '\x5a') << "tail";
    EXPECT_EQ(Sha256FileHex(file), testing::Sha256Of(file));
    const auto empty = dir / "empty";
    // Braces are needed: with parentheses this would declare a variable named empty.
    std::ofstream{empty};
    EXPECT_EQ(Sha256FileHex(empty),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(Sha256FileHex(dir / "missing"), Error);
}

} // namespace
} // namespace belvora
