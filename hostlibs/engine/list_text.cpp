#include "hostlibs/engine/list_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "support/json/json_bytes.h"
#include "support/json/strict_json.h"
#include "support/ranges.h"

namespace nimbw3 {
namespace list_text {
namespace {

using tav_support::IsJsonSpace;
using tav_support::IsJsonStringStop;

// The item as a JSON string: control bytes as \u00XX, the form the engine
// has always written.
void AppendJsonString(const std::string& text, std::string& out) {
    tav_support::AppendJsonString(text.data(), text.data() + text.size(), out,
                                  tav_support::JsonControlEscapes::kHexOnly);
}

using tav_support::ForEachRange;
using tav_support::RangeBounds;

// Whether check accepts every item, and (in plain) whether every item can be
// written without an escape.
bool AllAccepted(const std::vector<std::string>& list, ItemCheck check, bool* plain = nullptr) {
    std::atomic<bool> accepted{true};
    std::atomic<bool> noEscapes{true};
    ForEachRange(RangeBounds(list.size()), [&](size_t, size_t begin, size_t end) {
        bool rangeAccepted = true;
        bool rangePlain = true;
        for (size_t i = begin; i < end && rangeAccepted; ++i) {
            rangeAccepted = check(list[i]);
            if (plain != nullptr && rangePlain)
                rangePlain = std::none_of(list[i].begin(), list[i].end(), IsJsonStringStop);
        }
        if (!rangeAccepted) accepted = false;
        if (!rangePlain) noEscapes = false;
    });
    if (plain != nullptr) *plain = noEscapes;
    return accepted;
}

enum class Quick { Read, Refused, NotPlain };

// Every kMarkEvery-th item's opening quote is marked while the text is first
// read, so that each range of items can find its own first item.
constexpr size_t kMarkEvery = 1 << 16;

// The item after the one whose opening quote is at quote, in a text known to
// be a plain array: the next quote ends the item, the one after opens the
// next.
const char* NextItem(const char* quote, const char* end) {
    const char* closing =
        static_cast<const char*>(std::memchr(quote + 1, '"', static_cast<size_t>(end - quote - 1)));
    return static_cast<const char*>(std::memchr(closing + 1, '"', static_cast<size_t>(end - closing - 1)));
}

// Reads an array of plain strings (no escapes, no control bytes) into list.
// NotPlain for any text outside that form, valid JSON or not, which jsoncpp
// then reads; Refused when the form holds but check refuses an item, which
// jsoncpp would read as the same texts and refuse the same way.
Quick ReadPlainList(const std::string& text, ItemCheck check, std::vector<std::string>& list) {
    const char* p = text.data();
    const char* const end = p + text.size();
    auto skipSpace = [&] {
        while (p != end && IsJsonSpace(*p)) ++p;
    };
    skipSpace();
    if (p == end || *p != '[') return Quick::NotPlain;
    ++p;
    skipSpace();
    // The strings are made once the whole text is known to be a plain
    // array, a long list on threads; this first pass only counts the items
    // and marks where some of them start.
    size_t count = 0;
    std::vector<const char*> marks;
    if (p != end && *p == ']') {
        ++p;
    } else {
        for (;;) {
            if (p == end || *p != '"') return Quick::NotPlain;
            if (count % kMarkEvery == 0) marks.push_back(p);
            ++count;
            ++p;
            while (p != end && !IsJsonStringStop(*p)) ++p;
            if (p == end || *p != '"') return Quick::NotPlain;
            ++p;
            skipSpace();
            if (p == end) return Quick::NotPlain;
            if (*p == ']') {
                ++p;
                break;
            }
            if (*p != ',') return Quick::NotPlain;
            ++p;
            skipSpace();
        }
    }
    skipSpace();
    if (p != end) return Quick::NotPlain;
    // Made and checked once the whole text is known to be an array of
    // strings: what jsoncpp would read from a text that is no array is not a
    // list at all.
    list.resize(count);
    std::atomic<bool> accepted{true};
    ForEachRange(RangeBounds(count), [&](size_t, size_t first, size_t last) {
        if (first == last) return;
        const char* quote = marks[first / kMarkEvery];
        for (size_t i = first / kMarkEvery * kMarkEvery; i < first; ++i) quote = NextItem(quote, end);
        bool rangeAccepted = true;
        for (size_t i = first; i < last; ++i) {
            const char* closing =
                static_cast<const char*>(std::memchr(quote + 1, '"', static_cast<size_t>(end - quote - 1)));
            list[i].assign(quote + 1, closing);
            rangeAccepted = rangeAccepted && check(list[i]);
            if (i + 1 < last)
                quote = static_cast<const char*>(
                    std::memchr(closing + 1, '"', static_cast<size_t>(end - closing - 1)));
        }
        if (!rangeAccepted) accepted = false;
    });
    return accepted ? Quick::Read : Quick::Refused;
}

}  // namespace

std::optional<std::string> WriteList(const std::vector<std::string>& list, ItemCheck check) {
    if (list.empty()) return std::string("[]\n");
    bool plain = false;
    if (!AllAccepted(list, check, &plain)) return std::nullopt;
    std::string out;
    if (!plain) {
        size_t size = 4;
        for (const std::string& item : list) size += item.size() + 8;
        out.reserve(size);
        out += "[\n";
        for (size_t i = 0; i < list.size(); ++i) {
            out += "  ";
            AppendJsonString(list[i], out);
            out += i + 1 < list.size() ? ",\n" : "\n";
        }
        out += "]\n";
        return out;
    }
    // No item needs an escape, so each line is known ahead: two spaces, the
    // item in quotes, a comma but after the last, a newline. Where each
    // range of lines starts is then known too, and the ranges are written
    // into their places at once.
    constexpr size_t kAround = 2 + 2 + 2;  // indentation, quotes, ",\n"
    const std::vector<size_t> bounds = RangeBounds(list.size());
    std::vector<size_t> starts(bounds.size());
    starts[0] = 2;  // "[\n"
    for (size_t range = 0; range + 1 < bounds.size(); ++range) {
        size_t bytes = 0;
        for (size_t i = bounds[range]; i < bounds[range + 1]; ++i) bytes += list[i].size() + kAround;
        starts[range + 1] = starts[range] + bytes;
    }
    const size_t size = starts.back() - 1 + 2;  // the last line has no comma; "]\n"
    out.resize(size);
    char* const text = &out[0];
    std::memcpy(text, "[\n", 2);
    ForEachRange(bounds, [&](size_t range, size_t begin, size_t end) {
        char* at = text + starts[range];
        for (size_t i = begin; i < end; ++i) {
            *at++ = ' ';
            *at++ = ' ';
            *at++ = '"';
            std::memcpy(at, list[i].data(), list[i].size());
            at += list[i].size();
            *at++ = '"';
            if (i + 1 < list.size()) *at++ = ',';
            *at++ = '\n';
        }
    });
    std::memcpy(text + size - 2, "]\n", 2);
    return out;
}

std::optional<std::vector<std::string>> ReadList(const std::string& text, ItemCheck check) {
    std::vector<std::string> list;
    switch (ReadPlainList(text, check, list)) {
        case Quick::Read:
            return list;
        case Quick::Refused:
            return std::nullopt;
        case Quick::NotPlain:
            break;
    }
    list = std::vector<std::string>();  // the quick reader's partial list goes first
    return ReadListWithJsoncpp(text, check);
}

std::optional<std::vector<std::string>> ReadListWithJsoncpp(const std::string& text, ItemCheck check) {
    // The RFC 8259 check first, as for every stored JSON text: it also keeps
    // a deeply nested file from reaching jsoncpp's nesting limit.
    const tav_support::StatusOr<Json::Value> root = tav_support::ReadStrictJson(text);
    if (!root.ok() || !root->isArray()) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(root->size());
    for (const Json::Value& item : *root) {
        if (!item.isString()) return std::nullopt;
        list.push_back(item.asString());
        if (!check(list.back())) return std::nullopt;
    }
    return list;
}

}  // namespace list_text
}  // namespace nimbw3
