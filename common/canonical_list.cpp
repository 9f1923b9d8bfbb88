#include "common/canonical_list.h"

#include <boost/sort/pdqsort/pdqsort.hpp>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {
namespace {

constexpr size_t kWordBytes = sizeof(uint64_t);
constexpr size_t kKeyBytes = 2 * kWordBytes;

// Bytes at..at+7 of a text as one big-endian word, past its end read as
// zero. Words compare as unsigned integers the way their bytes compare as
// unsigned bytes.
uint64_t BigEndianWord(std::string_view text, size_t at) {
    unsigned char bytes[kWordBytes] = {};
    if (at + kWordBytes <= text.size()) {
        std::memcpy(bytes, text.data() + at, kWordBytes);  // a fixed size: one load
    } else {
        for (size_t i = at; i < text.size(); ++i) bytes[i - at] = static_cast<unsigned char>(text[i]);
    }
    uint64_t word = 0;
    for (unsigned char byte : bytes) word = (word << 8) | byte;
    return word;
}

// One item to sort: its text and its first 16 bytes as two words, padded
// with zero bytes. Where the keys differ they order the texts as the texts
// themselves compare (a zero pad sorts first, as a prefix does); only equal
// keys need the texts. Sorting these small records in one block is much
// faster than sorting the strings, whose bytes lie all over the heap.
struct SortEntry {
    uint64_t head;
    uint64_t tail;
    std::string_view text;
};

SortEntry MakeEntry(std::string_view text) {
    return SortEntry{BigEndianWord(text, 0), BigEndianWord(text, kWordBytes), text};
}

bool SameKey(const SortEntry& a, const SortEntry& b) { return a.head == b.head && a.tail == b.tail; }

bool Before(const SortEntry& a, const SortEntry& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.tail != b.tail) return a.tail < b.tail;
    // Equal keys of two texts of 16 bytes or more mean equal first 16 bytes.
    if (a.text.size() >= kKeyBytes && b.text.size() >= kKeyBytes)
        return a.text.substr(kKeyBytes) < b.text.substr(kKeyBytes);
    return a.text < b.text;  // char_traits<char> compares bytes as unsigned
}

}  // namespace

std::vector<std::string> CanonicalList(const Json::Value& items) {
    // The entries point into the items' own strings; only an item that is
    // not a stored string (a number, say) needs its text made and kept.
    std::deque<std::string> madeTexts;
    std::vector<SortEntry> entries;
    entries.reserve(items.size());
    for (const Json::Value& item : items) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (item.getString(&begin, &end)) {
            entries.push_back(MakeEntry(std::string_view(begin, static_cast<size_t>(end - begin))));
        } else {
            madeTexts.push_back(item.asString());
            entries.push_back(MakeEntry(madeTexts.back()));
        }
    }
    boost::sort::pdqsort(entries.begin(), entries.end(), Before);

    // The strings are made in sorted order, so whoever walks the list next
    // reads the heap in order. The texts themselves lie in request order:
    // asking for a few ahead keeps the walk from waiting on each in turn.
    constexpr size_t kReadAhead = 16;
    std::vector<std::string> list;
    list.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + kReadAhead < entries.size()) __builtin_prefetch(entries[i + kReadAhead].text.data());
        const SortEntry& entry = entries[i];
        if (i != 0 && SameKey(entry, entries[i - 1]) && entry.text == entries[i - 1].text) continue;
        list.emplace_back(entry.text);
    }
    return list;
}

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
