/*
 * Converts text between standard UTF-8 and modified UTF-8, where U+0000 is C0 80 and characters
 * above U+FFFF are two three-byte surrogates. Reading accepts both encodings, even mixed in one
 * string, and yields code points that a writer for the wanted form encodes again. The conversions
 * differ in how they treat invalid bytes: from_caller fails, to_caller substitutes U+FFFD, and
 * to_standard_keeping copies them through.
 */
#include "text.h"

#include <cstdint>

namespace vesk::text {
namespace {

// Decoded values are never negative, so this cannot clash with one, and it fails both surrogate
// tests.
constexpr int32_t kInvalid = -1;

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one sequence at s[i] valid in either encoding; len receives its
// length (1 for an invalid byte). Surrogates come back as themselves.
int32_t decode_one(std::string_view s, size_t i, size_t &len) {
  // Reads past the end give 0, which is no continuation byte, so a truncated sequence comes out
  // invalid.
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? s[i + k] : 0; };
  unsigned char b = at(0);
  len = 1;
  if (b < 0x80) return b;
  if (b == 0xC0 && at(1) == 0x80) return len = 2, 0;  // U+0000, modified UTF-8
  if (b >= 0xC2 && b <= 0xDF && cont(at(1))) return len = 2, ((b & 0x1F) << 6) | (at(1) & 0x3F);
  if (b >= 0xE0 && b <= 0xEF && cont(at(1)) && cont(at(2))) {
    if (b == 0xE0 && at(1) < 0xA0) return kInvalid;  // overlong
    // Set only after the overlong check, so a rejected sequence still consumes one byte.
    len = 3;
    return ((b & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(at(1)) && cont(at(2)) && cont(at(3))) {
    if (b == 0xF0 && at(1) < 0x90) return kInvalid;  // overlong
    if (b == 0xF4 && at(1) > 0x8F) return kInvalid;  // beyond U+10FFFF
    len = 4;
    return ((b & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
  }
  return kInvalid;
}

bool high(int32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low(int32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes the next character, joining a surrogate pair into the
// supplementary character it encodes.
int32_t next(std::string_view s, size_t &i) {
  size_t len;
  int32_t c = decode_one(s, i, len);
  i += len;
  if (high(c) && i < s.size()) {
    size_t len2;
    int32_t d = decode_one(s, i, len2);
    // If no low surrogate follows, i stays put and the second sequence is decoded on the next
    // call.
    if (low(d)) {
      i += len2;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
    }
  }
  return c;
}

void put3(std::string &out, int32_t c) {
  out += char(0xE0 | (c >> 12));
  out += char(0x80 | ((c >> 6) & 0x3F));
  out += char(0x80 | (c & 0x3F));
}

void put_standard(std::string &out, int32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put3(out, c);  // a lone surrogate keeps its three-byte form
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void put_modified(std::string &out, int32_t c) {
  if (c == 0) {
    out += "\xC0\x80";
  } else if (c < 0x10000) {
    put_standard(out, c);
  } else {
    // The reverse of the joining in next: 0x1F600 leaves 0xF600, which splits into D83D and DE00,
    // six bytes in all.
    c -= 0x10000;
    put3(out, 0xD800 + (c >> 10));
    put3(out, 0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

// Plain ASCII without NUL is the same in every form: the common case.
bool plain(std::string_view s) {
  for (unsigned char b : s)
    if (b == 0 || b >= 0x80) return false;
  return true;
}

bool same(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (plain(a) && plain(b)) return false;  // ASCII reads one way only
  return to_standard_keeping(a) == to_standard_keeping(b);
}

std::optional<std::string> from_caller(std::string_view s) {
  if (plain(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int32_t c = next(s, i);
    if (c == kInvalid) return std::nullopt;
    put_standard(out, c);
  }
  return out;
}

// Null counts as valid.
bool valid(const char *s) { return !s || from_caller(s).has_value(); }

std::string to_caller(std::string_view stored) {
  if (plain(stored)) return std::string(stored);
  std::string out;
  // Output can outgrow the input: NUL takes two bytes, a four-byte character six, a replaced byte
  // three.
  out.reserve(stored.size() + 8);
  for (size_t i = 0; i < stored.size();) {
    int32_t c = next(stored, i);
    put_modified(out, c == kInvalid ? 0xFFFD : c);
  }
  return out;
}

std::string to_standard_keeping(std::string_view s) {
  if (plain(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    int32_t c = next(s, i);
    // An invalid result consumed exactly one byte, so copying s[start] loses nothing.
    if (c == kInvalid)
      out += s[start];
    else
      put_standard(out, c);
  }
  return out;
}

void normalize(std::string &s) {
  // The new string is complete before the assignment replaces the buffer being read.
  if (!plain(s)) s = to_standard_keeping(s);
}

}  // namespace vesk::text
