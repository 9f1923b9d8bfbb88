/*
 * Splits nginx configuration text into words and gathers them into directives, in one pass over
 * the bytes. The words seen since the last ';' or brace wait in one list, and the open blocks
 * stand on a stack from which a directive gets its context. Named then picks from that flat result
 * by the first word.
 */
#include "tests/server/nginx/render/nginx_tree.h"

#include <stdexcept>

namespace httpd_test {

std::vector<Directive> ReadNginxConfig(const std::string& text) {
    std::vector<Directive> all;
    std::vector<std::string> blocks;
    std::vector<std::string> words;
    std::string word;
    // Tells a quoted empty argument, which is a word, from having no word in progress.
    bool inWord = false;
    const auto context = [&blocks] {
        std::string joined;
        for (const std::string& block : blocks) joined += (joined.empty() ? "" : " ") + block;
        return joined;
    };
    const auto endWord = [&] {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#' && !inWord) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const size_t close = text.find(c, i + 1);
            if (close == std::string::npos) throw std::runtime_error("unclosed quote");
            // Quoted text joins the word in progress, so a"b c"d is the one word ab cd.
            word += text.substr(i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            endWord();
        } else if (c == ';' || c == '{') {
            endWord();
            // The context is taken before the new block is pushed, so a server block inside http
            // has the context "http", not "http server".
            all.push_back({context(), words});
            if (c == '{') {
                std::string block;
                for (const std::string& w : words) block += (block.empty() ? "" : " ") + w;
                blocks.push_back(block);
            }
            words.clear();
        } else if (c == '}') {
            endWord();
            if (!words.empty() || blocks.empty()) throw std::runtime_error("unbalanced braces");
            blocks.pop_back();
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
    if (!blocks.empty() || !words.empty()) throw std::runtime_error("unclosed block or directive");
    return all;
}

std::vector<Directive> Named(const std::vector<Directive>& all, const std::string& name) {
    std::vector<Directive> found;
    for (const Directive& directive : all) {
        if (!directive.words.empty() && directive.words[0] == name) found.push_back(directive);
    }
    return found;
}

}  // namespace httpd_test
