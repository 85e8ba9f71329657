// Byte-at-a-time input over files (plain, gzip, bzip2) and strings.
//
// A buffer shows one current byte (operator*) and moves on by one
// (operator++). File buffers hold one block of BUFFER_SIZE bytes, reused for
// the whole file; when the last byte of a block has been passed the next
// block is read. The current byte is a value from 0 to 255, or END_OF_INPUT
// once the data is exhausted (and for ever after).
//
// The per-byte operations are inline and non-virtual; only the refill of a
// block goes through the virtual next_block().
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace dimacs {

inline constexpr int END_OF_INPUT = -1;
inline constexpr int BUFFER_SIZE = 524288;

class BufferUtil {
public:
    virtual ~BufferUtil() = default;
    BufferUtil(const BufferUtil&) = delete;
    BufferUtil& operator=(const BufferUtil&) = delete;

    int operator*() const noexcept {
        return pos < size ? static_cast<unsigned char>(buf[pos]) : END_OF_INPUT;
    }

    BufferUtil& operator++() {
        if (++pos >= size) next_block();
        return *this;
    }

    int position() const noexcept { return pos; }

protected:
    BufferUtil() = default;

    // Called when pos has reached size: loads the next block and sets pos to
    // 0 and size to the number of bytes loaded (0 at the end of input).
    // Throws ReadError when the underlying read fails.
    virtual void next_block() = 0;

    const char* buf = nullptr;
    int pos = 0;
    int size = 0;
};

// Plain or gzip-compressed files, read through zlib.
class GZStreamBuffer final : public BufferUtil {
public:
    explicit GZStreamBuffer(const std::string& path);
    ~GZStreamBuffer() override;

private:
    void next_block() override;

    void* in = nullptr;  // gzFile, kept opaque so users need not see zlib.h
    std::unique_ptr<char[]> block;
    std::string path;
    bool ended = false;
};

// bzip2-compressed files, one or several concatenated streams.
class BZ2StreamBuffer final : public BufferUtil {
public:
    explicit BZ2StreamBuffer(const std::string& path);
    ~BZ2StreamBuffer() override;

private:
    void next_block() override;
    void open_stream();
    void close_stream();

    std::FILE* file = nullptr;
    void* inbz = nullptr;  // BZFILE of the current stream, null between streams
    std::unique_ptr<char[]> block;
    std::unique_ptr<char[]> carry;  // bytes read past the end of the last stream
    int carry_size = 0;
    std::string path;
    bool ended = false;
    bool first_stream = true;
};

// A NUL-terminated text owned by the caller; allocates nothing.
class StringBuffer final : public BufferUtil {
public:
    explicit StringBuffer(const char* text);
    StringBuffer(const char* text, int length);

private:
    void next_block() override {}
};

bool str_ends_with(const char* text, const char* suffix);

// Opens `path` with the buffer its name asks for: bzip2 for names ending in
// ".bz2" (case-sensitive), zlib for everything else (zlib also reads files
// that are not compressed). Throws OpenError or ReadError.
std::unique_ptr<BufferUtil> BufferUtilOpenCompressed(const char* path);

}  // namespace dimacs
