// Fuzzes the reading of HTTP/1.1 answers: status lines, header blocks, the three framings, gzip
// and deflate bodies, interim answers, and answers that follow one another on a connection.
//
// Input layout: one byte that sets the size of the slices the bytes arrive in (a server may
// send an answer a byte at a time), then the bytes of the stream.
#include "scraping/http_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

class SlicedSource : public belvora::ByteSource {
public:
    SlicedSource(std::string_view bytes, std::size_t slice) : bytes_(bytes), slice_(slice) {}
    std::size_t Receive(char* buffer, std::size_t size) override {
        const std::size_t count = std::min({size, slice_, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
    std::size_t slice_;
};

// Decoded bodies are counted, as the fetching does, so that a body that inflates without end
// stops here as it stops there.
struct TooLarge {};
constexpr std::uint64_t kLimit = 8 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t slice = 1 + data[0] % 64 * (data[0] >= 128 ? 1024 : 1);
    SlicedSource source(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), slice);
    belvora::ResponseReader reader(source);
    try {
        for (int answer = 0; answer < 8; ++answer) {
            const belvora::ResponseHead head = reader.ReadHead();
            if (head.status < 200 || head.status > 999)
                std::abort();
            if (head.contentLength && *head.contentLength < 0)
                std::abort();
            std::uint64_t decoded = 0;
            reader.ReadBody(head, [&decoded](const char*, std::size_t piece) {
                if (piece == 0)
                    std::abort(); // empty pieces are never handed over
                decoded += piece;
                if (decoded > kLimit)
                    throw TooLarge();
            });
            if (!reader.Reusable())
                break;
        }
    } catch (const belvora::NetworkError&) {
    } catch (const TooLarge&) {
    }
    return 0;
}
