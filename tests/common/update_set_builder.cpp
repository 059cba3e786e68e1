// Update sets for tests.
#include "update_set_builder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <zlib.h>

namespace belvora::testing {

namespace fs = std::filesystem;

namespace {

std::string Base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

} // namespace

UpdateKeyPair::UpdateKeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (key_ == nullptr)
        throw std::runtime_error("Ed25519 key generation failed");
}

UpdateKeyPair::~UpdateKeyPair() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string UpdateKeyPair::PublicKeyBase64() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &size);
    return Base64(raw, size);
}

std::string UpdateKeyPair::Sign(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) !=
            1 ||
        EVP_DigestSign(ctx.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        throw std::runtime_error("signing failed");
    return Base64(signature, size);
}

void WriteSelfExtractingPackage(const fs::path& package,
                                const std::map<std::string, std::string>& files, int exitCode) {
    const fs::path staging = package.string() + ".staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    for (const auto& [name, content] : files) {
        const fs::path path = staging / name;
        fs::create_directories(path.parent_path());
        if (content.starts_with("->"))
            fs::create_symlink(content.substr(2), path);
        else
            WriteFile(path, content);
        // Scripts and programs are unpacked runnable, as tar keeps their mode.
        if (content.starts_with("#!") || content.starts_with("\x7f"
                                                             "ELF"))
            fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    }
    const fs::path payload = package.string() + ".tgz";
    // The fastest compression: the payloads hold whole programs, and the tests only unpack them.
    const std::string tar =
        "tar -I 'gzip -1' -cf " + Quote(payload) + " -C " + Quote(staging) + " . 2>/dev/null";
    if (std::system(tar.c_str()) != 0)
        throw std::runtime_error("tar failed");
    const std::string script = "#!/bin/sh\n"
                               "line=$(awk '/^__PAYLOAD__$/ { print NR + 1; exit }' \"$0\")\n"
                               "tail -n +\"$line\" \"$0\" | tar -xzf - || exit 1\n"
                               "exit " +
                               std::to_string(exitCode) + "\n__PAYLOAD__\n";
    WriteFile(package, script + ReadFile(payload));
    fs::remove(payload);
    fs::remove_all(staging);
}

std::string ManifestText(const std::vector<ManifestSection>& sections) {
    std::string text;
    for (const auto& [name, keys] : sections) {
        text += "[" + name + "]\r\n";
        for (const auto& [key, value] : keys)
            text += key + "=" + value + "\r\n";
    }
    return text;
}

std::string Sha256Of(const fs::path& file) {
    const std::string bytes = ReadFile(file);
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

std::string Crc32Of(const fs::path& file) {
    const std::string bytes = ReadFile(file);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                            uInt(bytes.size()));
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", crc);
    return text;
}

std::map<std::string, std::string> FolderSnapshot(const fs::path& folder) {
    std::map<std::string, std::string> snapshot;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string relative = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            snapshot[relative] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            snapshot[relative] = ReadFile(it->path());
        else
            snapshot[relative + "/"] = "";
    }
    return snapshot;
}

} // namespace belvora::testing
