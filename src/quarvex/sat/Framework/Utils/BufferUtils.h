// Input buffers of the readers: plain and gzip files through zlib, ".bz2"
// files through bzip2 (concatenated streams included), and texts already in
// memory. They live in the DIMACS engine, which is tested on its own; this
// header gives them to the module under their usual names.
#pragma once

#include "dimacs/buffers.h"

using dimacs::BUFFER_SIZE;
using dimacs::BufferUtil;
using dimacs::BufferUtilOpenCompressed;
using dimacs::BZ2StreamBuffer;
using dimacs::GZStreamBuffer;
using dimacs::str_ends_with;
using dimacs::StringBuffer;
