// A check that a text is one JSON text exactly as RFC 8259 writes the
// grammar, and nothing more lenient: no comments, no byte order mark, no
// leading zeros, no '+', no number without digits around its point, no raw
// control byte in a string, no text after the value. It builds nothing; a
// reader that does (jsoncpp, which takes several of these) runs only on a
// text this has passed.
#pragma once

#include <cstddef>
#include <string>

namespace tav_request {

// The deepest a value may be nested, the outermost value being at depth 1:
// jsoncpp's own limit, so every text that passes is one that jsoncpp reads
// without throwing.
constexpr std::size_t kMaxJsonDepth = 1000;

// True when [begin, end) is one JSON value with JSON white space around it,
// nested at most kMaxJsonDepth deep; else false with the first fault in
// error, as "line L, column C: what" (columns count bytes from 1).
//
// Beyond the grammar: a \u escape of a UTF-16 surrogate must be a high one
// followed by an escaped low one (a lone one stands for no character).
// Bytes from 0x80 up stand for themselves in strings and are not checked to
// be UTF-8, so that every byte a client sends reaches the module's checks.
bool IsStrictJsonText(const char* begin, const char* end, std::string& error);

}  // namespace tav_request
