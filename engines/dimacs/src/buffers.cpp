/*
 * Supplies input bytes in blocks, from a file read through zlib or bzip2 or from text already in
 * memory. Each file reader opens its file and loads the first block in its constructor, so open
 * failures and early read failures both surface there as exceptions. Later calls of next_block()
 * replace the block and reset pos and size; once the data has ended they leave size at 0. The
 * choice between the two file readers rests on the name alone.
 */
#include "dimacs/buffers.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

#include "dimacs/errors.h"

namespace dimacs {

// ---------------------------------------------------------------- zlib

GZStreamBuffer::GZStreamBuffer(const std::string& file_path) : path(file_path) {
    gzFile handle = gzopen(path.c_str(), "rb");
    if (handle == nullptr) throw OpenError(path);
    in = handle;
    // A larger internal buffer than zlib's default cuts the number of
    // read(2) calls for compressed input; it must be set before any read.
    gzbuffer(handle, 1 << 17);
    block.reset(new char[BUFFER_SIZE]());
    buf = block.get();
    try {
        next_block();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        gzclose(handle);
        in = nullptr;
        throw;
    }
}

GZStreamBuffer::~GZStreamBuffer() {
    if (in != nullptr) gzclose(static_cast<gzFile>(in));
}

// Leaves size at 0 at the end of the data and throws on a failed read, so that a caller can tell
// the two apart.
void GZStreamBuffer::next_block() {
    pos = 0;
    size = 0;
    if (ended) return;
    gzFile handle = static_cast<gzFile>(in);
    const int count = gzread(handle, block.get(), BUFFER_SIZE);
    if (count > 0) {
        size = count;
        return;
    }
    if (count < 0) throw ReadError(path);
    // zero bytes: either the clean end of the data, or a failure that zlib
    // reports only through its error state (a truncated member, say)
    int error = Z_OK;
    gzerror(handle, &error);
    if (error != Z_OK) throw ReadError(path);
    ended = true;
}

// ---------------------------------------------------------------- bzip2

BZ2StreamBuffer::BZ2StreamBuffer(const std::string& file_path) : path(file_path) {
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw OpenError(path);
    block.reset(new char[BUFFER_SIZE]());
    carry.reset(new char[BZ_MAX_UNUSED]);
    buf = block.get();
    try {
        next_block();
    } catch (...) {
        close_stream();
        std::fclose(file);
        file = nullptr;
        throw;
    }
}

BZ2StreamBuffer::~BZ2StreamBuffer() {
    close_stream();
    if (file != nullptr) std::fclose(file);
}

// Starts a stream from the carried bytes first, then from the file at its current position. The
// library takes its own copy of them, so carry counts as empty right away.
void BZ2StreamBuffer::open_stream() {
    int error = BZ_OK;
    BZFILE* stream = BZ2_bzReadOpen(&error, file, 0, 0, carry_size > 0 ? carry.get() : nullptr,
                                    carry_size);
    carry_size = 0;
    if (error != BZ_OK) {
        if (stream != nullptr) BZ2_bzReadClose(&error, stream);
        throw ReadError(path);
    }
    inbz = stream;
}

void BZ2StreamBuffer::close_stream() {
    if (inbz == nullptr) return;
    int error = BZ_OK;
    BZ2_bzReadClose(&error, static_cast<BZFILE*>(inbz));
    inbz = nullptr;
}

// One call may cross several streams: it loops until a stream yields bytes, the file ends or an
// error is thrown.
void BZ2StreamBuffer::next_block() {
    pos = 0;
    size = 0;
    if (ended) return;
    for (;;) {
        if (inbz == nullptr) {
            // Between streams: the file may end here; anything else must be
            // the start of another stream. The first stream is always opened,
            // so an empty file is refused like any other non-bzip2 data.
            if (!first_stream && carry_size == 0) {
                const int next = std::fgetc(file);
                if (next == EOF) {
                    if (std::ferror(file)) throw ReadError(path);
                    ended = true;
                    return;
                }
                // The peeked byte belongs to the next stream and goes back before the library
                // reads the file.
                std::ungetc(next, file);
            }
            first_stream = false;
            open_stream();
        }
        int error = BZ_OK;
        const int count = BZ2_bzRead(&error, static_cast<BZFILE*>(inbz), block.get(), BUFFER_SIZE);
        if (error == BZ_OK) {
            if (count <= 0) throw ReadError(path);
            size = count;
            return;
        }
        if (error == BZ_STREAM_END) {
            void* unused = nullptr;
            int unused_size = 0;
            int unused_error = BZ_OK;
            // The unused bytes lie in memory owned by the stream, so they are copied to carry
            // before close_stream() frees it.
            BZ2_bzReadGetUnused(&unused_error, static_cast<BZFILE*>(inbz), &unused, &unused_size);
            if (unused_error != BZ_OK) throw ReadError(path);
            if (unused_size > 0) std::memcpy(carry.get(), unused, unused_size);
            carry_size = unused_size;
            close_stream();
            // A stream may end without giving bytes, as an empty one does; going on keeps an empty
            // block from passing for the end of input.
            if (count > 0) {
                size = count;
                return;
            }
            continue;
        }
        throw ReadError(path);
    }
}

// ---------------------------------------------------------------- strings

StringBuffer::StringBuffer(const char* text) : StringBuffer(text, static_cast<int>(std::strlen(text))) {}

// Borrows the text without copying it, so the caller keeps it alive while the buffer is in use.
StringBuffer::StringBuffer(const char* text, int length) {
    buf = text;
    pos = 0;
    size = length;
}

// ---------------------------------------------------------------- choice

bool str_ends_with(const char* text, const char* suffix) {
    const std::size_t text_length = std::strlen(text);
    const std::size_t suffix_length = std::strlen(suffix);
    return text_length >= suffix_length &&
           std::memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0;
}

// The suffix is compared bytewise, so "a.BZ2" goes to zlib, which passes data that is not gzip
// through unchanged. A null path is opened as an empty one.
std::unique_ptr<BufferUtil> BufferUtilOpenCompressed(const char* path) {
    if (path != nullptr && std::strlen(path) > 3 && str_ends_with(path, ".bz2"))
        return std::make_unique<BZ2StreamBuffer>(path);
    return std::make_unique<GZStreamBuffer>(path != nullptr ? path : "");
}

}  // namespace dimacs
