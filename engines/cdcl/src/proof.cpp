// DRAT text output, written through a large stdio buffer.
#include "cdcl/proof.h"

#include <cstdlib>

namespace cdcl {

namespace {
constexpr size_t kBufferBytes = 1 << 20;
}

ProofWriter::~ProofWriter() { close(); }

bool ProofWriter::open(const std::string& path) {
  // Ends any proof still open first, so a failed open leaves no file attached.
  close();
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  buffer_ = static_cast<char*>(std::malloc(kBufferBytes));
  // Must come before any output on the stream; if the allocation failed, stdio keeps its own
  // default buffer.
  if (buffer_ != nullptr) std::setvbuf(file, buffer_, _IOFBF, kBufferBytes);
  file_ = file;
  return true;
}

void ProofWriter::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Freed only after fclose, which still flushes through this memory. Null is fine here, so
  // closing twice is harmless.
  std::free(buffer_);
  buffer_ = nullptr;
}

void ProofWriter::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void ProofWriter::write(bool deletion, const Lit* lits, uint32_t size) {
  if (file_ == nullptr) return;
  char line[24];
  if (deletion) std::fputs("d ", file_);
  for (uint32_t i = 0; i < size; ++i) {
    // Hand-rolled integer formatting: proofs can be large.
    int value = to_dimacs(lits[i]);
    // Filled from the right: -12 stores the space, 2, 1, then the minus, leaving p at "-12 ".
    char* end = line + sizeof(line);
    char* p = end;
    *--p = ' ';
    unsigned magnitude = value < 0 ? static_cast<unsigned>(-(long long)value) : static_cast<unsigned>(value);
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    std::fwrite(p, 1, static_cast<size_t>(end - p), file_);
  }
  // With size 0 this terminator stands alone, which is the empty clause.
  std::fputs("0\n", file_);
}

}  // namespace cdcl
