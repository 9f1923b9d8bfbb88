#include "module/common/canonical_list.h"

#include <algorithm>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>

#include "support/ranges.h"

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
//
// Two forms of the record: the wide one holds the text as a view, the
// narrow one (24 bytes instead of 32, a quarter less to move while sorting
// and to hold while the strings are made) packs the text's length into the
// top 16 bits of its address, which user-space addresses leave free. The
// narrow one is used when every text is shorter than 64 KiB and every
// address fits in 48 bits.
struct WideEntry {
    uint64_t head;
    uint64_t tail;
    std::string_view text;

    static bool Fits(std::string_view) { return true; }
    explicit WideEntry(std::string_view item)
        : head(BigEndianWord(item, 0)), tail(BigEndianWord(item, kWordBytes)), text(item) {}
    std::string_view Text() const { return text; }
};

struct NarrowEntry {
    static constexpr unsigned kAddressBits = 48;
    static constexpr uint64_t kAddressMask = (uint64_t{1} << kAddressBits) - 1;

    uint64_t head;
    uint64_t tail;
    uint64_t packed;  // length << 48 | address

    static bool Fits(std::string_view item) {
        return item.size() <= 0xFFFF && (reinterpret_cast<uintptr_t>(item.data()) & ~kAddressMask) == 0;
    }
    explicit NarrowEntry(std::string_view item)
        : head(BigEndianWord(item, 0)),
          tail(BigEndianWord(item, kWordBytes)),
          packed(uint64_t{item.size()} << kAddressBits | reinterpret_cast<uintptr_t>(item.data())) {}
    std::string_view Text() const {
        return std::string_view(reinterpret_cast<const char*>(static_cast<uintptr_t>(packed & kAddressMask)),
                                static_cast<size_t>(packed >> kAddressBits));
    }
};

template <typename Entry>
bool SameKey(const Entry& a, const Entry& b) {
    return a.head == b.head && a.tail == b.tail;
}

// A function object rather than a function pointer, so the sort inlines it.
struct Before {
    template <typename Entry>
    bool operator()(const Entry& a, const Entry& b) const {
        if (a.head != b.head) return a.head < b.head;
        if (a.tail != b.tail) return a.tail < b.tail;
        const std::string_view x = a.Text();
        const std::string_view y = b.Text();
        // Equal keys of two texts of 16 bytes or more mean equal first 16 bytes.
        if (x.size() >= kKeyBytes && y.size() >= kKeyBytes) return x.substr(kKeyBytes) < y.substr(kKeyBytes);
        return x < y;  // char_traits<char> compares bytes as unsigned
    }
};

// A long list is sorted in runs, one per thread, and the runs are merged
// while the strings are made; a short one is one run, sorted here. The sort
// cannot throw (it compares integers and texts, and moves records).
template <typename Entry>
void SortRuns(std::vector<Entry>& entries, const std::vector<size_t>& bounds) {
    tav_support::ForEachRange(bounds, [&entries](size_t, size_t begin, size_t end) {
        boost::sort::pdqsort(entries.begin() + static_cast<std::ptrdiff_t>(begin),
                             entries.begin() + static_cast<std::ptrdiff_t>(end), Before());
    });
}

template <typename Entry>
std::vector<std::string> SortedDistinct(std::vector<Entry>& entries) {
    const std::vector<size_t> bounds = tav_support::RangeBounds(entries.size());
    SortRuns(entries, bounds);

    // The runs are merged as the strings are made, in sorted order, so
    // whoever walks the list next reads the heap in order. The texts
    // themselves lie in request order: asking for a few ahead in each run
    // keeps the walk from waiting on each in turn.
    constexpr size_t kReadAhead = 16;
    const size_t runs = bounds.size() - 1;
    size_t next[tav_support::kMaxRanges];
    for (size_t run = 0; run < runs; ++run) next[run] = bounds[run];
    std::vector<std::string> list;
    list.reserve(entries.size());
    const Entry* last = nullptr;
    for (;;) {
        size_t best = runs;
        for (size_t run = 0; run < runs; ++run) {
            if (next[run] != bounds[run + 1] &&
                (best == runs || Before()(entries[next[run]], entries[next[best]])))
                best = run;
        }
        if (best == runs) break;
        const size_t at = next[best]++;
        if (at + kReadAhead < bounds[best + 1]) __builtin_prefetch(entries[at + kReadAhead].Text().data());
        const Entry& entry = entries[at];
        if (last != nullptr && SameKey(entry, *last) && entry.Text() == last->Text()) continue;
        list.emplace_back(entry.Text());
        last = &entry;
    }
    return list;
}

}  // namespace

std::vector<std::string> CanonicalList(const Json::Value& items) {
    // The records point into the items' own strings; only an item that is
    // not a stored string (a number, say) needs its text made and kept.
    std::deque<std::string> madeTexts;
    std::vector<NarrowEntry> narrow;
    std::vector<WideEntry> wide;
    bool isWide = false;
    narrow.reserve(items.size());
    for (const Json::Value& item : items) {
        const char* begin = nullptr;
        const char* end = nullptr;
        std::string_view text;
        if (item.getString(&begin, &end)) {
            text = std::string_view(begin, static_cast<size_t>(end - begin));
        } else {
            madeTexts.push_back(item.asString());
            text = madeTexts.back();
        }
        if (!isWide && !NarrowEntry::Fits(text)) {
            // The first text that does not fit: the records so far turn wide.
            wide.reserve(items.size());
            for (const NarrowEntry& entry : narrow) wide.emplace_back(entry.Text());
            std::vector<NarrowEntry>().swap(narrow);
            isWide = true;
        }
        if (isWide) {
            wide.emplace_back(text);
        } else {
            narrow.emplace_back(text);
        }
    }
    return isWide ? SortedDistinct(wide) : SortedDistinct(narrow);
}

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB
