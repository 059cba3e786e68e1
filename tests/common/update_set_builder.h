// Update sets for tests: an Ed25519 key pair, a signed manifest, descriptions and a
// self-extracting package, laid out as the update server serves them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace belvora::testing {

class UpdateKeyPair {
public:
    UpdateKeyPair();
    ~UpdateKeyPair();
    UpdateKeyPair(const UpdateKeyPair&) = delete;
    UpdateKeyPair& operator=(const UpdateKeyPair&) = delete;

    std::string PublicKeyBase64() const;
    // Base64 of the detached signature over the bytes.
    std::string Sign(const std::string& bytes) const;

private:
    void* key_; // EVP_PKEY
};

// Writes a self-extracting package: a shell script that unpacks the files (relative path ->
// content; a value starting with "->" makes a symbolic link to the rest, one starting with
// "#!" or an ELF header a runnable file) into its current
// folder, with exitCode as its exit status.
void WriteSelfExtractingPackage(const std::filesystem::path& package,
                                const std::map<std::string, std::string>& files, int exitCode = 0);

// Manifest text from sections of key/value pairs, in order.
using ManifestSection = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
std::string ManifestText(const std::vector<ManifestSection>& sections);

// Lower-case hexadecimal SHA-256 and upper-case CRC-32 of a file.
std::string Sha256Of(const std::filesystem::path& file);
std::string Crc32Of(const std::filesystem::path& file);

// Every file and link below a folder with its content (a link as "->" and its target), for
// byte-for-byte comparisons.
std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder);

} // namespace belvora::testing
