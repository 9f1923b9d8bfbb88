#include "platform/common/json_text.h"

#include <json/writer.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

namespace nimb_platform {
namespace {

// Bytes a JSON string cannot hold as they are: the quote, the backslash and
// the control bytes. Every other byte, 0x7F and above included, is written
// raw.
constexpr std::array<bool, 256> MakeEscapes() {
    std::array<bool, 256> escapes{};
    for (int c = 0; c < 0x20; ++c) escapes[c] = true;
    escapes['"'] = true;
    escapes['\\'] = true;
    return escapes;
}
constexpr std::array<bool, 256> kEscapes = MakeEscapes();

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

template <typename Out>
void AppendQuoted(const char* begin, const char* end, Out& out) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    const char* run = begin;
    for (const char* p = begin; p != end; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (!kEscapes[byte]) continue;
        out.append(run, p);
        run = p + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
        }
    }
    out.append(run, end);
    out += '"';
}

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
    Writer(const std::string& indentation, Out& out)
        : indentation_(indentation), colon_(indentation.empty() ? ":" : " : "), out_(out) {}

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
                if (value.getString(&begin, &end)) AppendQuoted(begin, end, out_);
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
            AppendQuoted(name, nameEnd, out_);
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
};

}  // namespace

std::string JsonText(const Json::Value& value, const std::string& indentation) {
    TextBlocks blocks;
    if (!Writer<TextBlocks>(indentation, blocks).Write(value)) return JsonTextWithJsoncpp(value, indentation);
    return blocks.Join();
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

}  // namespace nimb_platform
