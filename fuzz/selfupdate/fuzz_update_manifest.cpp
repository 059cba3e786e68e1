// Fuzzes the update manifest's signature check and reading, and the checks of what an offer
// may name.
//
// Input layout: one byte of mode (bit 0: sign the manifest with the target's own key), one
// byte of signature-text length and the signature text, one byte of key-text length and the
// key text, then the manifest.
#include "selfupdate/manifest.h"
#include "selfupdate/signature.h"
#include "support/errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Failure ends in abort rather than an exception, so the catches of belvora::Error in this target
// cannot swallow a broken rule.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::string Base64(const unsigned char* data, std::size_t size) {
    // EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL. 32 bytes
    // need 4 * 11 + 1 = 45 characters of room; the returned length, 44, leaves the NUL out, and
    // the resize cuts it off.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size))));
    return out;
}

// One fixed key, so that a run can make real signatures of what the fuzzer wrote.
struct FixedKey {
    // The seed is computed, not random, so an input that fails once fails the same way when it is
    // run again. The public half goes through Base64 because ParseUpdatePublicKeys takes keys as
    // text.
    FixedKey() {
        unsigned char seed[32];
        for (int i = 0; i < 32; ++i)
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &size);
        publicText = Base64(raw, size);
    }
    std::string Sign(std::string_view bytes) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        // Ed25519 hashes the message itself: the digest argument has to be null, and the whole
        // message goes to one EVP_DigestSign call instead of piecewise updates. size enters as the
        // room in the buffer and leaves as the signature's length.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
        EVP_MD_CTX_free(ctx);
        return Base64(signature, size);
    }
    EVP_PKEY* key = nullptr;
    std::string publicText;
};

// Cuts a piece with a one-byte length off the front of input. The length is clamped to what is
// left, so a length byte of 200 before 10 bytes yields those 10 and empties the input. The piece
// is a view into the fuzzer's buffer, not a copy.
std::string_view Take(std::string_view& input) {
    if (input.empty())
        return {};
    const std::size_t size =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const std::string_view piece = input.substr(1, size);
    input.remove_prefix(1 + size);
    return piece;
}

// A refusal is a valid outcome and ends the check; the rules below bind only offers that
// CheckOfferedUpdate let through.
void CheckNames(const belvora::TqSU_VerData& offered) {
    try {
        belvora::CheckOfferedUpdate(offered, "belvora-cli");
    } catch (const belvora::Error&) {
        return;
    }
    // Whatever passed stays inside its folder.
    for (const std::string* list :
         {&offered.DeleteBefore, &offered.DeleteAfter, &offered.GlobalDeleteBefore,
          &offered.GlobalDeleteAfter, &offered.ExecBefore, &offered.ExecAfter,
          &offered.GlobalExecBefore, &offered.GlobalExecAfter}) {
        for (const std::string& item : belvora::SplitUpdateList(*list)) {
            Require(!item.empty() && item[0] != '/', "absolute item accepted");
            // The added slashes make the search match whole path components: "../a" and "a/.." are
            // caught, while "a..b" passes.
            Require(("/" + item + "/").find("/../") == std::string::npos, ".. accepted");
        }
    }
    Require(offered.OriginalFileName.find('/') == std::string::npos, "folder in file name");
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. Only the length is checked here.
    Require(offered.Sha256.size() == 64, "digest length");
}

// A version in strict form reads back the same when written out again, and compares with
// itself as not newer.
void CheckVersion(const std::string& version) {
    const auto numbers = belvora::ParseVersionNumbers(version);
    if (!numbers) {
        // Parsing and comparing must agree: a version that ParseVersionNumbers turns down has to
        // make IsNewerVersion throw.
        try {
            (void)belvora::IsNewerVersion("1.0.0.1", version);
            Require(false, "malformed version compared");
        } catch (const belvora::Error&) {
        }
        return;
    }
    const std::string written = std::to_string((*numbers)[0]) + "." +
                                std::to_string((*numbers)[1]) + "." +
                                std::to_string((*numbers)[2]) + "." + std::to_string((*numbers)[3]);
    // Both sides are optionals, so written text that fails to parse breaks this check just as
    // different numbers do.
    Require(belvora::ParseVersionNumbers(written) == numbers, "version not read back");
    Require(!belvora::IsNewerVersion(written, version), "version newer than itself");
    // Blanks are skipped first so that the sign test looks at the start of the first number.
    const std::string trimmed(version.substr(version.find_first_not_of(" \t")));
    Require(trimmed.front() != '+' && trimmed.front() != '-', "signed version accepted");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FixedKey fixed;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty())
        return 0;
    const bool sign = (input[0] & 1) != 0;
    input.remove_prefix(1);
    // The order of the two calls is the input layout, as each one moves input forward. After the
    // mode byte, the bytes 2 'A' 'B' 0 give the signature text "AB" and an empty key text; the
    // rest is the manifest.
    const std::string_view signatureText = Take(input);
    const std::string_view keyText = Take(input);
    const std::string_view manifest = input;

    std::vector<std::uint8_t> bytes;
    if (belvora::DecodeBase64(signatureText, bytes))
        Require(Base64(bytes.data(), bytes.size()) == signatureText, "base64 not canonical");

    std::vector<belvora::UpdatePublicKey> keys;
    try {
        // If the key text is refused, keys stays empty and the verification below runs without a
        // key.
        keys = belvora::ParseUpdatePublicKeys(keyText);
    } catch (const belvora::Error&) {
    }
    // The fuzzer's own signature may be right or wrong, so the result is not judged. An exception
    // here is not caught and counts as a failure.
    const bool verified = belvora::VerifyManifestSignature(manifest, signatureText, keys);
    if (sign) {
        const auto own = belvora::ParseUpdatePublicKeys(fixed.publicText);
        const std::string signature = fixed.Sign(manifest);
        Require(belvora::VerifyManifestSignature(manifest, signature, own),
                "own signature refused");
        std::string wrapped;
        // A 64-byte signature is 88 characters of base64, giving four lines of 19 and one of 12.
        // As 19 is not a multiple of four, the breaks also fall inside base64 groups.
        for (std::size_t i = 0; i < signature.size(); i += 19)
            wrapped += signature.substr(i, 19) + "\r\n";
        Require(belvora::VerifyManifestSignature(manifest, wrapped, own),
                "wrapped signature refused");
        if (!manifest.empty()) {
            std::string changed(manifest);
            // Flipping the lowest bit of the middle byte always gives a different manifest of the
            // same length. An empty manifest has no byte to flip, hence the test above.
            changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
            Require(!belvora::VerifyManifestSignature(changed, signature, own),
                    "changed manifest accepted");
        }
    }
    (void)verified;

    belvora::TqSU_VerData offered;
    try {
        // The manifest is read whether or not its signature held, so the reader meets text that no
        // key has vouched for.
        offered = belvora::ReadUpdateVersionText(manifest, "belvora-cli", "1.0.0.1");
    } catch (const belvora::Error&) {
        return 0; // sections that match one name twice
    }
    (void)belvora::VersionBuild(offered.VerId);
    CheckVersion(offered.VerId);
    CheckNames(offered);
    return 0;
}
