// Manifest signatures and package digests with OpenSSL 3's EVP interface.
#include "selfupdate/signature.h"

#include "selfupdate/texts.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"
#include "support/texts.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace belvora {

namespace {

// Checks a detached Ed25519 signature over a manifest and computes the SHA-256 of a file.
// ParseUpdatePublicKeys turns the key setting into raw keys, and VerifyManifestSignature decodes
// the signature text and tries the keys in turn through VerifyWithKey. Both rely on DecodeBase64
// for the text form and check the decoded length themselves. A bad key setting or an unreadable
// file raises Error, while a bad signature is a plain false. No state is kept between calls.
constexpr std::size_t kSignatureBytes = 64;
// A signature file is a line of base64; anything much longer is not one.
constexpr std::size_t kMaxSignatureText = 1024;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // '=' lands here too, so padding in a wrong place is refused like any foreign character.
    return -1;
}

// Returns a view into the caller's text, not a copy. Blanks inside stay, and DecodeBase64 then
// refuses them.
std::string_view TrimSpace(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// False covers a wrong signature and a failed OpenSSL set-up alike, so the caller cannot tell them
// apart.
bool VerifyWithKey(std::string_view manifest, const std::vector<std::uint8_t>& signature,
                   const UpdatePublicKey& key) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx)
        return false;
    // The digest argument must be null: Ed25519 does its own hashing and OpenSSL offers it only as
    // a one-shot call, without update steps.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means a match. OpenSSL may return negative values for errors, which would pass as
    // true if converted straight to bool.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(manifest.data()),
                            manifest.size()) == 1;
}

} // namespace

// Empty text succeeds with no bytes, and a failure can leave the groups decoded so far in bytes,
// so callers check both the result and the size.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + static_cast<std::size_t>(j)];
            // Padding is taken only as the third or fourth character of the last group; "A==="
            // fails at its second character.
            if (c == '=' && last && j >= 2) {
                ++padding;
                values[j] = 0;
                continue;
            }
            if (padding > 0)
                return false; // data after padding
            values[j] = Base64Value(c);
            if (values[j] < 0)
                return false;
        }
        // "TWE=" gives 19, 22, 4, 0 and the group 0x4D6100, hence bytes 4D 61. "TWF=" gives
        // 0x4D6140, whose low byte is not zero, and is refused.
        const std::uint32_t group = (std::uint32_t(values[0]) << 18) |
                                    (std::uint32_t(values[1]) << 12) |
                                    (std::uint32_t(values[2]) << 6) | std::uint32_t(values[3]);
        // Bits that padding leaves over must be zero, so that one byte string has one text.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return false;
        bytes.push_back(std::uint8_t(group >> 16));
        if (padding < 2)
            bytes.push_back(std::uint8_t(group >> 8));
        if (padding < 1)
            bytes.push_back(std::uint8_t(group));
    }
    return true;
}

// One malformed item rejects the whole setting, even beside good keys. Empty items are skipped, so
// "A,,B" yields two keys; duplicates are kept and simply tried again.
std::vector<UpdatePublicKey> ParseUpdatePublicKeys(std::string_view setting) {
    std::vector<UpdatePublicKey> keys;
    while (true) {
        const std::size_t comma = setting.find(',');
        const std::string_view item = TrimSpace(setting.substr(0, comma));
        if (!item.empty()) {
            std::vector<std::uint8_t> bytes;
            // The length must be proved before the copy below, which writes into a fixed array of
            // 32 bytes.
            if (!DecodeBase64(item, bytes) || bytes.size() != UpdatePublicKey().size())
                throw Error(FormatText(texts::kBadUpdateKey, {item}));
            UpdatePublicKey key;
            std::copy(bytes.begin(), bytes.end(), key.begin());
            keys.push_back(key);
        }
        // Has to come before the removal: npos + 1 wraps to 0, so the last item would be read
        // forever.
        if (comma == std::string_view::npos)
            break;
        setting.remove_prefix(comma + 1);
    }
    if (keys.empty())
        throw Error(texts::kNoUpdateKey);
    return keys;
}

bool VerifyManifestSignature(std::string_view manifest, std::string_view signatureText,
                             const std::vector<UpdatePublicKey>& keys) {
    // Measured on the raw text, blanks included, before anything is copied. The base64 of 64 bytes
    // itself takes 88 characters.
    if (signatureText.size() > kMaxSignatureText)
        return false;
    // base64 tools wrap their output in lines; blanks and line breaks carry nothing.
    std::string compact;
    for (char c : signatureText)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    std::vector<std::uint8_t> signature;
    if (!DecodeBase64(compact, signature) || signature.size() != kSignatureBytes)
        return false;
    // One matching key is enough, and an empty key list verifies nothing.
    for (const UpdatePublicKey& key : keys) {
        if (VerifyWithKey(manifest, signature, key))
            return true;
    }
    return false;
}

std::string Sha256FileHex(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        throw Error(FormatText(texts::kFileNotFound, {file.string()}));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw Error(FormatText(texts::kFileReadFailed, {file.string(), "OpenSSL SHA-256"}));
    // The file passes through in blocks of 64 KiB, so memory use does not grow with its size.
    unsigned char buffer[65536];
    for (;;) {
        const IoResult read = ReadFully(fd.Get(), buffer, sizeof buffer);
        if (read.error != 0)
            throw Error(FormatText(texts::kFileReadFailed, {file.string(), ErrnoText(read.error)}));
        if (read.done == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer, read.done);
    }
    // Sized for OpenSSL's largest digest; size then reports the 32 bytes of SHA-256, which become
    // 64 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, and always two digits per byte: 0x0A becomes "0a".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

} // namespace belvora
