// A small reader of nginx's config syntax for tests: the directives of a
// text with the blocks they stand in, so a test can say where a directive
// is (e.g. "http server location /api/") instead of searching raw text.
#pragma once

#include <string>
#include <vector>

namespace httpd_test {

struct Directive {
    std::string context;             // the enclosing blocks, e.g. "http server location /api/"
    std::vector<std::string> words;  // the directive's name and arguments, quotes removed
};

// Every directive of text in order (block openers included, as "server" etc).
// Throws std::runtime_error on unbalanced braces or an unclosed quote.
std::vector<Directive> ReadNginxConfig(const std::string& text);

// The directives named name, in order.
std::vector<Directive> Named(const std::vector<Directive>& all, const std::string& name);

}  // namespace httpd_test
