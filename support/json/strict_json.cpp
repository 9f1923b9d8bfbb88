/*
 * Checks a JSON text byte by byte first, and has jsoncpp build a tree of it only when the check
 * passed. One cursor, pos_, goes through the text, and each reading step leaves it just past what
 * it took or returns false. A refusal moves pos_ to the fault and sets what_, and Failed makes the
 * message from those two. Containers still open are kept on the stack open_, which Value works
 * through in a loop instead of by recursion.
 */
#include "support/json/strict_json.h"

#include <json/reader.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/json/json_bytes.h"

namespace tav_support {
namespace {

// Compares directly because std::isdigit is undefined for a negative char, which bytes from 0x80
// up can be.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One pass over the text with an explicit stack of the open containers, so
// that no nesting can exhaust the call stack.
class Checker {
public:
    Checker(const char* begin, const char* end) : begin_(begin), pos_(begin), end_(end) {}

    Status Check() {
        SkipSpace();
        if (!Value()) return Failed();
        SkipSpace();
        if (pos_ == end_) return Status::Ok();
        // Value has already moved pos_ to the first byte it did not take, so only the reason is
        // set here.
        what_ = *pos_ == '/' ? "a comment is not JSON" : "text after the JSON value";
        return Failed();
    }

private:
    // Reads one value with everything nested in it.
    bool Value() {
        // Each turn reads one scalar or one opening bracket. For [1,[2]] the turns read '[', then
        // 1 and its comma, then the inner '[', then 2, after which the inner loop takes both
        // closing brackets and returns.
        for (;;) {
            // A value starts here.
            SkipSpace();
            // The value about to be read lies one level below the open containers: with 1000 open,
            // an empty innermost one still passes, but a scalar in it would be at depth 1001 and
            // is refused.
            if (open_.size() + 1 > kMaxJsonDepth) return Fail("nested deeper than 1000 levels");
            if (!ValueStart()) return false;
            // An empty container is accepted only here, right after its opening bracket. The flag
            // is cleared at once, or the next scalar would be taken for an opening bracket too.
            if (opened_) {
                opened_ = false;
                SkipSpace();
                if (pos_ == end_ || *pos_ != (open_.back() == '{' ? '}' : ']')) {
                    // The first item or member of the container.
                    if (open_.back() == '{' && !MemberName()) return false;
                    continue;
                }
                ++pos_;  // an empty container
                open_.pop_back();
            }
            // A value has ended: close containers until one goes on after a
            // ',' or the outermost value is whole.
            for (;;) {
                if (open_.empty()) return true;
                SkipSpace();
                const bool inObject = open_.back() == '{';
                if (pos_ != end_ && *pos_ == ',') {
                    ++pos_;
                    SkipSpace();
                    if (pos_ != end_ && *pos_ == (inObject ? '}' : ']'))
                        return Fail("a comma before the end");
                    if (inObject && !MemberName()) return false;
                    // Leaves the inner loop only, so the outer one reads the value after the
                    // comma.
                    break;
                }
                if (pos_ != end_ && *pos_ == (inObject ? '}' : ']')) {
                    ++pos_;
                    open_.pop_back();
                    // The container just closed is itself a finished value of the one around it,
                    // so the same questions are asked again one level up.
                    continue;
                }
                if (pos_ != end_ && *pos_ == '/') return Fail("a comment is not JSON");
                return Fail(inObject ? "',' or '}' expected" : "',' or ']' expected");
            }
        }
    }

    // Reads a scalar, or opens a container (then opened_ is set).
    bool ValueStart() {
        if (pos_ == end_) return Fail("a value expected");
        switch (*pos_) {
            case '{':
            case '[':
                open_.push_back(*pos_++);
                opened_ = true;
                return true;
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            case '/':
                return Fail("a comment is not JSON");
            case '+':
                return Fail("a number may not start with '+'");
            case '\xef':
                // The mark is named only at the very start of the text; after a space the same
                // bytes are just a missing value.
                if (pos_ == begin_ && end_ - pos_ >= 3 && std::memcmp(pos_, "\xef\xbb\xbf", 3) == 0)
                    return Fail("a byte order mark is not JSON");
                return Fail("a value expected");
            default:
                if (*pos_ == '-' || IsDigit(*pos_)) return Number();
                return Fail("a value expected");
        }
    }

    // Inside an object, after '{' or ',': "name" and ':'.
    bool MemberName() {
        if (pos_ == end_ || *pos_ != '"') {
            if (pos_ != end_ && *pos_ == '/') return Fail("a comment is not JSON");
            return Fail("a member name (a string) expected");
        }
        if (!String()) return false;
        SkipSpace();
        if (pos_ == end_ || *pos_ != ':') return Fail("':' expected after the member name");
        ++pos_;
        return true;
    }

    bool String() {
        ++pos_;  // the opening quote
        for (;;) {
            while (pos_ != end_ && !IsJsonStringStop(*pos_)) ++pos_;
            if (pos_ == end_) return Fail("the string is not closed");
            if (*pos_ == '"') {
                ++pos_;
                return true;
            }
            if (*pos_ != '\\') return Fail("a control byte in a string must be escaped");
            if (!Escape()) return false;
        }
    }

    bool Escape() {
        ++pos_;  // the backslash
        if (pos_ == end_) return Fail("the string is not closed");
        // strchr also finds the terminating zero of its list, so without the second test a
        // backslash before a zero byte would pass as an escape.
        if (std::strchr("\"\\/bfnrt", *pos_) != nullptr && *pos_ != '\0') {
            ++pos_;
            return true;
        }
        if (*pos_ != 'u') return Fail("a bad escape in a string");
        // Kept because CodeUnit moves pos_ past the digits, while a surrogate fault is reported at
        // the backslash.
        const char* escape = pos_ - 1;
        unsigned unit = 0;
        if (!CodeUnit(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return FailAt(escape, "a low surrogate without a high one before it");
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        if (end_ - pos_ < 2 || pos_[0] != '\\' || pos_[1] != 'u')
            return FailAt(escape, "a high surrogate without a low one after it");
        // Steps to the 'u', where CodeUnit expects to start.
        ++pos_;
        if (!CodeUnit(unit)) return false;
        if (unit < 0xDC00 || unit > 0xDFFF)
            return FailAt(escape, "a high surrogate without a low one after it");
        return true;
    }

    // At the 'u' of \uXXXX: reads the four hex digits.
    bool CodeUnit(unsigned& unit) {
        ++pos_;
        const char* const digits = pos_;
        const char* const stop = end_ - pos_ < 4 ? end_ : pos_ + 4;
        // from_chars takes no sign or 0x prefix for an unsigned value and stops at the first byte
        // that is no hex digit, so only four real digits bring it to digits + 4. On a fault pos_
        // stays at the first digit.
        if (std::from_chars(digits, stop, unit, 16).ptr != digits + 4)
            return Fail("four hex digits expected after \\u");
        pos_ += 4;
        return true;
    }

    // Takes the longest number and leaves what follows to the caller: in [1x] the number ends at
    // x, and Value then asks for ',' or ']'.
    bool Number() {
        if (*pos_ == '-') ++pos_;
        if (pos_ == end_ || !IsDigit(*pos_)) return Fail("a digit expected in the number");
        // A leading 0 must stand alone before the point or exponent: 0.5 and -0 pass, 01 is
        // refused at its second digit.
        if (*pos_ == '0') {
            ++pos_;
            if (pos_ != end_ && IsDigit(*pos_)) return Fail("a number may not have a leading zero");
        } else {
            while (pos_ != end_ && IsDigit(*pos_)) ++pos_;
        }
        if (pos_ != end_ && *pos_ == '.') {
            ++pos_;
            if (pos_ == end_ || !IsDigit(*pos_)) return Fail("a digit expected after the decimal point");
            while (pos_ != end_ && IsDigit(*pos_)) ++pos_;
        }
        if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
            ++pos_;
            if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
            if (pos_ == end_ || !IsDigit(*pos_)) return Fail("a digit expected in the exponent");
            while (pos_ != end_ && IsDigit(*pos_)) ++pos_;
        }
        return true;
    }

    bool Word(const char* word) {
        const size_t length = std::strlen(word);
        // The length is compared first so that memcmp does not read past the end of the text.
        if (static_cast<size_t>(end_ - pos_) < length || std::memcmp(pos_, word, length) != 0)
            return Fail("a value expected");
        pos_ += length;
        return true;
    }

    void SkipSpace() {
        while (pos_ != end_ && IsJsonSpace(*pos_)) ++pos_;
    }

    bool Fail(const char* what) { return FailAt(pos_, what); }
    bool FailAt(const char* at, const char* what) {
        pos_ = at;
        what_ = what;
        return false;
    }

    Status Failed() const {
        size_t line = 1;
        const char* lineStart = begin_;
        for (const char* p = begin_; p != pos_; ++p) {
            if (*p == '\n') {
                ++line;
                lineStart = p + 1;
            }
        }
        return Status::Error("line " + std::to_string(line) + ", column " +
                             std::to_string(pos_ - lineStart + 1) +
                             (pos_ == end_ ? " (the end of the text): " : ": ") + what_);
    }

    const char* const begin_;
    const char* pos_;
    const char* const end_;
    std::vector<char> open_;  // '{' or '[' of each open container
    bool opened_ = false;     // the value just read opened a container
    // Points to string literals only, so nothing has to own or free it.
    const char* what_ = "";
};

}  // namespace

Status CheckStrictJson(std::string_view text) {
    return Checker(text.data(), text.data() + text.size()).Check();
}

StatusOr<Json::Value> BuildCheckedJson(std::string_view checkedText, DuplicateKeys duplicates) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Must follow strictMode, which writes its own value for this setting.
    builder["rejectDupKeys"] = duplicates == DuplicateKeys::kRefuse;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value tree;
    std::string reason;
    bool read = false;
    try {
        read = reader->parse(checkedText.data(), checkedText.data() + checkedText.size(), &tree, &reason);
    } catch (const Json::Exception& tooDeep) {
        // Past its nesting limit jsoncpp throws instead of failing; the check
        // keeps texts within it, so this is a refusal all the same.
        reason = tooDeep.what();
    }
    // Reached by a throw as well as by a plain failure, since read is still false then. A lone
    // scalar such as 5 passes the check but is refused here.
    if (!read) return Status::Error(reason);
    return tree;
}

StatusOr<Json::Value> ReadStrictJson(std::string_view text, DuplicateKeys duplicates) {
    const Status checked = CheckStrictJson(text);
    if (!checked.ok()) return checked;
    return BuildCheckedJson(text, duplicates);
}

}  // namespace tav_support
