// Ed25519 signatures of update manifests and SHA-256 digests of packages, through OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

using UpdatePublicKey = std::array<std::uint8_t, 32>;

// Strict base64 (RFC 4648, padding required, no line breaks); false for anything else.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes);

// The keys of the installation setting: base64 raw 32-byte Ed25519 keys, comma-separated,
// blanks around each ignored. belvora::Error when there is none or one is malformed.
std::vector<UpdatePublicKey> ParseUpdatePublicKeys(std::string_view setting);

// True when signatureText (base64 of 64 bytes, blanks and line breaks anywhere in it ignored) is
// an Ed25519 signature of exactly the manifest's bytes by one of the keys.
bool VerifyManifestSignature(std::string_view manifest, std::string_view signatureText,
                             const std::vector<UpdatePublicKey>& keys);

// Lower-case hexadecimal SHA-256 of a file's bytes; belvora::Error naming the file when it
// cannot be read.
std::string Sha256FileHex(const std::filesystem::path& file);

} // namespace belvora
