#include "support/json/json_text.h"

#include <json/writer.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json/json_bytes.h"
#include "support/json/jsoncpp_items.h"
#include "support/ranges.h"

namespace tav_support {
namespace {

using tav_support::ForEachRange;
using tav_support::RangeBounds;

// A block of memory of its own mapping, given back to the system as soon as
// it goes (a freed heap block would stay with the process).
class MappedBlock {
public:
    explicit MappedBlock(size_t capacity) : capacity_(capacity) {
        void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(data);
    }
    ~MappedBlock() { Release(); }
    MappedBlock(MappedBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), capacity_(other.capacity_), size_(other.size_) {}
    MappedBlock& operator=(MappedBlock&&) = delete;
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    size_t Room() const { return capacity_ - size_; }
    size_t Size() const { return size_; }
    const char* Data() const { return data_; }
    void Put(const char* bytes, size_t size) {
        std::memcpy(data_ + size_, bytes, size);
        size_ += size;
    }
    void Release() {
        if (data_ != nullptr) ::munmap(data_, capacity_);
        data_ = nullptr;
    }

private:
    char* data_ = nullptr;
    size_t capacity_;
    size_t size_ = 0;
};

// Where the writer below writes: a text of its own while it is short (every
// answer but a long list), then blocks of their own mappings, joined into one
// text at the end. A long text is then neither grown and copied on the way
// (which holds the old and the new copy at once) nor walked twice to be
// measured first.
class TextBlocks {
public:
    TextBlocks& operator+=(char c) {
        append(&c, &c + 1);
        return *this;
    }
    TextBlocks& operator+=(const char* text) {
        append(text, text + std::strlen(text));
        return *this;
    }
    TextBlocks& operator+=(const std::string& text) {
        append(text.data(), text.data() + text.size());
        return *this;
    }
    void append(const char* begin, const char* end) {
        const size_t size = static_cast<size_t>(end - begin);
        if (blocks_.empty() && head_.size() + size <= kHeadSize) {
            head_.append(begin, size);
        } else if (size != 0) {
            if (blocks_.empty() || blocks_.back().Room() < size)
                blocks_.emplace_back(std::max(size, kBlockSize));
            blocks_.back().Put(begin, size);
        }
    }

    // The whole text, with room for kJsonTextSpare more bytes; each block
    // goes as soon as it is copied.
    std::string Join() {
        size_t size = head_.size();
        for (const MappedBlock& block : blocks_) size += block.Size();
        if (blocks_.empty()) {
            head_.reserve(size + kJsonTextSpare);
            return std::move(head_);
        }
        std::string text;
        text.reserve(size + kJsonTextSpare);
        text += head_;
        for (MappedBlock& block : blocks_) {
            text.append(block.Data(), block.Size());
            block.Release();
        }
        return text;
    }

private:
    static constexpr size_t kHeadSize = 64 * 1024;
    static constexpr size_t kBlockSize = 1 << 20;

    std::string head_;
    std::vector<MappedBlock> blocks_;
};

// Counts the bytes of a text instead of writing them: the first of the two
// passes that write a text holding a long array.
class TextSize {
public:
    TextSize& operator+=(char) {
        ++size_;
        return *this;
    }
    TextSize& operator+=(const char* text) {
        size_ += std::strlen(text);
        return *this;
    }
    TextSize& operator+=(const std::string& text) {
        size_ += text.size();
        return *this;
    }
    void append(const char* begin, const char* end) { size_ += static_cast<size_t>(end - begin); }
    void Skip(size_t size) { size_ += size; }
    size_t Size() const { return size_; }

private:
    size_t size_ = 0;
};

// Writes at a place of a text sized ahead by TextSize: the second pass.
class PlacedText {
public:
    explicit PlacedText(char* at) : at_(at) {}
    PlacedText& operator+=(char c) {
        *at_++ = c;
        return *this;
    }
    PlacedText& operator+=(const char* text) {
        append(text, text + std::strlen(text));
        return *this;
    }
    PlacedText& operator+=(const std::string& text) {
        append(text.data(), text.data() + text.size());
        return *this;
    }
    void append(const char* begin, const char* end) {
        std::memcpy(at_, begin, static_cast<size_t>(end - begin));
        at_ += end - begin;
    }
    void Skip(size_t size) { at_ += size; }
    char* At() const { return at_; }

private:
    char* at_;
};

// The long arrays of one value, in the order the writer meets them: where
// their ranges start and how many bytes each range's text takes, counted by
// the first pass for the second.
struct LongArrays {
    struct Ranges {
        std::vector<size_t> bounds;
        std::vector<size_t> sizes;
    };
    bool met = false;
    std::vector<Ranges> arrays;
    size_t next = 0;
};

template <typename Out>
void AppendUnsigned(Json::LargestUInt value, Out& out) {
    char digits[24];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(p, digits + sizeof digits);
}

bool HasComment(const Json::Value& value) {
    return value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
           value.hasComment(Json::commentAfter);
}

// Writes values as jsoncpp's StreamWriter does with every comment kept:
// each item of a non-empty array and each member of a non-empty object on a
// line of its own, a nested container opening on its item's line, and with
// an empty indentation no line breaks at all.
template <typename Out>
class Writer {
public:
    // With longArrays, a long array is written in ranges on threads (see
    // WriteLongArrayInRanges); without, as any other.
    Writer(const std::string& indentation, Out& out, LongArrays* longArrays = nullptr)
        : indentation_(indentation),
          colon_(indentation.empty() ? ":" : " : "),
          out_(out),
          longArrays_(longArrays) {}

    // False, with out cut short, at the first real number or comment.
    bool Write(const Json::Value& value) {
        indented_ = true;
        return WriteValue(value);
    }

private:
    bool WriteValue(const Json::Value& value) {
        if (HasComment(value)) return false;
        switch (value.type()) {
            case Json::nullValue:
                out_ += "null";
                return true;
            case Json::booleanValue:
                out_ += value.asBool() ? "true" : "false";
                return true;
            case Json::intValue: {
                const Json::LargestInt number = value.asLargestInt();
                if (number < 0) out_ += '-';
                // The magnitude of the smallest value does not fit a signed one.
                AppendUnsigned(number < 0 ? Json::LargestUInt{0} - static_cast<Json::LargestUInt>(number)
                                          : static_cast<Json::LargestUInt>(number),
                               out_);
                return true;
            }
            case Json::uintValue:
                AppendUnsigned(value.asLargestUInt(), out_);
                return true;
            case Json::realValue:
                return false;
            case Json::stringValue: {
                const char* begin = nullptr;
                const char* end = nullptr;
                if (value.getString(&begin, &end)) AppendJsonString(begin, end, out_);
                return true;
            }
            case Json::arrayValue:
                return WriteArray(value);
            case Json::objectValue:
                return WriteObject(value);
        }
        return false;
    }

    bool WriteArray(const Json::Value& array) {
        if (array.empty()) {
            out_ += "[]";
            return true;
        }
        WriteWithIndent("[");
        indentString_ += indentation_;
        bool written = false;
        if (WriteLongArrayInRanges(array, written)) {
            if (!written) return false;
            indentString_.resize(indentString_.size() - indentation_.size());
            WriteWithIndent("]");
            return true;
        }
        // Items by iterator, in index order; an index the array skips reads
        // as null, as it does by index.
        Json::ArrayIndex next = 0;
        const Json::ArrayIndex size = array.size();
        auto it = array.begin();
        const auto end = array.end();
        while (next < size) {
            const bool present = it != end && it.index() == next;
            if (next != 0) out_ += ',';
            if (!indented_) Indent();
            indented_ = true;
            if (present) {
                if (!WriteValue(*it)) return false;
                ++it;
            } else {
                out_ += "null";
            }
            indented_ = false;
            ++next;
        }
        indentString_.resize(indentString_.size() - indentation_.size());
        WriteWithIndent("]");
        return true;
    }

    // Items first to last of an array without gaps, from the one at it (an
    // iterator of the array or of its map of items): each after a comma but
    // the first of the array, on a line of its own.
    template <typename Iterator>
    bool WriteItems(Iterator it, Json::ArrayIndex first, Json::ArrayIndex last) {
        for (Json::ArrayIndex index = first; index < last; ++index, ++it) {
            if (index != 0) out_ += ',';
            Indent();
            indented_ = true;
            if (!WriteValue(ItemAt(it))) return false;
            indented_ = false;
        }
        return true;
    }
    static const Json::Value& ItemAt(const Json::Value::const_iterator& it) { return *it; }
#if JSONCPP_ITEMS_REACHABLE
    static const Json::Value& ItemAt(const tav_support::Items::const_iterator& it) { return it->second; }

    // Where each range of an array without gaps starts: found by key.
    static std::vector<tav_support::Items::const_iterator> RangeStarts(const Json::Value& array,
                                                                       const std::vector<size_t>& bounds) {
        const tav_support::Items& items = tav_support::ItemsOf(array);
        std::vector<tav_support::Items::const_iterator> starts;
        // Keys are distinct indices below the size: as many items as the size
        // means none is skipped.
        if (items.size() != array.size()) return starts;
        for (size_t range = 0; range + 1 < bounds.size(); ++range)
            starts.push_back(
                items.find(tav_support::Items::key_type(static_cast<Json::ArrayIndex>(bounds[range]))));
        return starts;
    }
#else
    // Where each range of an array without gaps starts: found by one walk.
    static std::vector<Json::Value::const_iterator> RangeStarts(const Json::Value& array,
                                                                const std::vector<size_t>& bounds) {
        std::vector<Json::Value::const_iterator> starts;
        size_t position = 0;
        size_t range = 0;
        const auto end = array.end();
        for (auto it = array.begin(); it != end; ++it, ++position) {
            if (range + 1 < bounds.size() && position == bounds[range]) {
                starts.push_back(it);
                ++range;
            }
        }
        // Keys are distinct indices below the size: as many items as the size
        // means none is skipped.
        if (position != array.size()) starts.clear();
        return starts;
    }
#endif

    // A long array without gaps is written in ranges of items, each on a
    // thread of its own, in two passes over the whole value: the first
    // counts the bytes of each range (TextSize), the second writes each
    // range at its place in a text of the exact size (PlacedText). A writer
    // into blocks only notes that it met such an array and stops. False when
    // the array is not written this way (too short, an index skipped, or no
    // longArrays); else written tells whether every item could be written.
    bool WriteLongArrayInRanges(const Json::Value& array, bool& written) {
        if (longArrays_ == nullptr) return false;
        std::vector<size_t> bounds = RangeBounds(array.size());
        if (bounds.size() <= 2) return false;
        const auto starts = RangeStarts(array, bounds);
        if (starts.empty()) return false;
        written = false;
        indented_ = false;
        if constexpr (std::is_same_v<Out, TextBlocks>) {
            longArrays_->met = true;
        } else if constexpr (std::is_same_v<Out, TextSize>) {
            std::vector<TextSize> sizes(starts.size());
            std::vector<char> rangeWritten(starts.size(), 0);
            ForEachRange(bounds, [&](size_t range, size_t first, size_t last) {
                // Counted on the thread's own stack: the counts of the
                // ranges share a cache line.
                TextSize size;
                Writer<TextSize> writer(indentation_, size);
                rangeWritten[range] = writer.WriteRange(starts[range], first, last, indentString_);
                sizes[range] = size;
            });
            written = std::all_of(rangeWritten.begin(), rangeWritten.end(), [](char ok) { return ok != 0; });
            LongArrays::Ranges ranges;
            for (const TextSize& size : sizes) {
                ranges.sizes.push_back(size.Size());
                out_.Skip(size.Size());
            }
            ranges.bounds = std::move(bounds);
            longArrays_->arrays.push_back(std::move(ranges));
        } else {
            // The same value as the first pass met: the same arrays in the
            // same order, split at the same bounds.
            if (longArrays_->next >= longArrays_->arrays.size() ||
                longArrays_->arrays[longArrays_->next].bounds != bounds)
                throw std::logic_error("the value changed between the passes of its text");
            const LongArrays::Ranges& ranges = longArrays_->arrays[longArrays_->next++];
            std::vector<char*> places;
            for (size_t size : ranges.sizes) {
                places.push_back(out_.At());
                out_.Skip(size);
            }
            std::vector<char> rangeWritten(starts.size(), 0);
            ForEachRange(bounds, [&](size_t range, size_t first, size_t last) {
                PlacedText place(places[range]);
                Writer<PlacedText> writer(indentation_, place);
                rangeWritten[range] = writer.WriteRange(starts[range], first, last, indentString_) &&
                                      place.At() == places[range] + ranges.sizes[range];
            });
            written = std::all_of(rangeWritten.begin(), rangeWritten.end(), [](char ok) { return ok != 0; });
        }
        return true;
    }

    // Items first to last of a range, written as the writer of the whole
    // array at indentation would write them.
    template <typename Iterator>
    bool WriteRange(Iterator it, size_t first, size_t last, const std::string& indentation) {
        indentString_ = indentation;
        indented_ = false;
        return WriteItems(it, static_cast<Json::ArrayIndex>(first), static_cast<Json::ArrayIndex>(last));
    }

    bool WriteObject(const Json::Value& object) {
        if (object.empty()) {
            out_ += "{}";
            return true;
        }
        WriteWithIndent("{");
        indentString_ += indentation_;
        bool first = true;
        const auto end = object.end();
        for (auto it = object.begin(); it != end; ++it) {
            if (!first) out_ += ',';
            first = false;
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            if (!indented_) Indent();
            AppendJsonString(name, nameEnd, out_);
            indented_ = false;
            out_ += colon_;
            if (!WriteValue(*it)) return false;
        }
        indentString_.resize(indentString_.size() - indentation_.size());
        WriteWithIndent("}");
        return true;
    }

    void Indent() {
        if (indentation_.empty()) return;
        out_ += '\n';
        out_ += indentString_;
    }

    void WriteWithIndent(const char* text) {
        if (!indented_) Indent();
        out_ += text;
        indented_ = false;
    }

    const std::string& indentation_;
    const char* const colon_;
    Out& out_;
    std::string indentString_;
    bool indented_ = true;
    LongArrays* const longArrays_;
};

}  // namespace

const bool kJsonTextFindsRangesByKey = JSONCPP_ITEMS_REACHABLE != 0;

std::string JsonText(const Json::Value& value, const std::string& indentation) {
    LongArrays longArrays;
    {
        TextBlocks blocks;
        if (Writer<TextBlocks>(indentation, blocks, &longArrays).Write(value)) return blocks.Join();
    }
    if (!longArrays.met) return JsonTextWithJsoncpp(value, indentation);
    // A long array: the text is counted, then written at its places.
    TextSize size;
    if (!Writer<TextSize>(indentation, size, &longArrays).Write(value))
        return JsonTextWithJsoncpp(value, indentation);
    std::string text;
    text.reserve(size.Size() + kJsonTextSpare);
    text.resize(size.Size());
    PlacedText place(&text[0]);
    if (!Writer<PlacedText>(indentation, place, &longArrays).Write(value) ||
        place.At() != &text[0] + text.size())
        throw std::logic_error("the text of a value came out at another size than counted");
    return text;
}

std::string JsonTextWithJsoncpp(const Json::Value& value, const std::string& indentation) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["emitUTF8"] = true;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    out.exceptions(std::ios::badbit | std::ios::failbit);
    writer->write(value, &out);
    return out.str();
}

}  // namespace tav_support
