// Text at the library's boundary. Callers hand text in either of two
// encodings: modified UTF-8 (the bridge: U+0000 as C0 80, a supplementary
// character as two three-byte surrogates) or standard UTF-8 (C programs:
// four-byte sequences). Both decode to the same characters. The registry
// stores standard UTF-8 (U+0000 as a real NUL byte inside the value) and
// hands text back in modified UTF-8, which the bridge reads byte-exactly
// and which never holds a NUL byte, so it is also a C string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::text {

// True when every sequence of s is valid in one of the two encodings
// (null is valid: it is no text).
bool valid(const char *s);

// The characters of a caller's text as standard UTF-8; nullopt when some
// bytes are valid in neither encoding. A lone surrogate, which a Java
// string may hold, keeps its three-byte form, so it round-trips.
std::optional<std::string> from_caller(std::string_view s);

// True when s is ASCII without a NUL byte: the same bytes in every
// encoding, so it needs no conversion either way.
bool plain(std::string_view s);

// Stored text as the caller's modified UTF-8. Stored text in either
// encoding (rows written by older versions of this library, or by another
// tool) reads back as its characters; bytes valid in neither read as U+FFFD.
std::string to_caller(std::string_view stored);

// Like from_caller, but bytes valid in neither encoding are kept as they
// are: for file names, which are bytes, and for rewriting stored rows
// without losing any.
std::string to_standard_keeping(std::string_view s);

// True when a and b are the same characters, whichever encoding each uses
// (bytes valid in neither compare as they are).
bool same(std::string_view a, std::string_view b);

// Rewrites s, stored text in either encoding, as standard UTF-8 (bytes
// valid in neither are kept); plain ASCII is left alone without copying.
void normalize(std::string &s);

}  // namespace vesk::text
