// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/base/bytes.h"

// Run-length coding: the writer splits its input into runs and literals of at most 128 bytes, and
// the reader expands them until exactly n bytes are out, so the caller must know n, which is not
// stored.
void ByteWriter::Packed(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
    if (run >= 3) {
      // A run is 3 to 128 long here, so this byte is 254 down to 129: five equal bytes give 252.
      U8(static_cast<uint8_t>(257 - run));
      U8(p[i]);
      i += run;
      continue;
    }
    // Literal bytes, up to the next run of three.
    std::size_t start = i, count = 0;
    while (i < n && count < 128) {
      // Never true on the first pass, as the run test above just failed at this i; so count is at
      // least 1 below.
      if (i + 2 < n && p[i] == p[i + 1] && p[i] == p[i + 2]) break;
      ++i;
      ++count;
    }
    U8(static_cast<uint8_t>(count - 1));
    Raw(p + start, count);
  }
}

bool ByteReader::Packed(uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    uint8_t c = U8();
    if (bad_) return false;
    if (c < 128) {
      std::size_t count = std::size_t{c} + 1;
      // Checked before writing, so a bad count cannot overrun out; earlier pieces stay written.
      if (count > n - i || !Raw(out + i, count)) return bad_ = true, false;
      i += count;
    } else if (c >= 129) {
      std::size_t count = 257 - std::size_t{c};
      uint8_t v = U8();
      if (bad_ || count > n - i) return bad_ = true, false;
      for (std::size_t k = 0; k < count; ++k) out[i + k] = v;
      i += count;
    } else {
      return bad_ = true, false;  // 128 is not used
    }
  }
  return true;
}
