// DRAT proof output in the textual format: one line per added clause
// ("l1 l2 ... 0") and per deleted clause ("d l1 l2 ... 0").
#pragma once

#include <cstdio>
#include <string>

#include "cdcl/types.h"

namespace cdcl {

class ProofWriter {
 public:
  ProofWriter() = default;
  ProofWriter(const ProofWriter&) = delete;
  ProofWriter& operator=(const ProofWriter&) = delete;
  ~ProofWriter();

  // Opens (truncating) the file; false when it cannot be opened.
  bool open(const std::string& path);
  void close();
  bool active() const { return file_ != nullptr; }
  void flush();

  void add(const Lit* lits, uint32_t size) { write(false, lits, size); }
  void remove(const Lit* lits, uint32_t size) { write(true, lits, size); }

 private:
  void write(bool deletion, const Lit* lits, uint32_t size);
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
};

}  // namespace cdcl
