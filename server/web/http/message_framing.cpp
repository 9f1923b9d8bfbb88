/*
 * Decides from a request's header fields alone whether the end of its body can be told one way
 * only. CheckFraming answers with the first test that fails, and each test may rely on those
 * before it: the coding list is looked at only once the version and Content-Length allow one.
 * Codings joins the Transfer-Encoding lines into a single list, so codings spread over two lines
 * are judged like those on one.
 */
#include "server/web/http/message_framing.h"

#include <cctype>

namespace web {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The codings of every Transfer-Encoding line in order, lower case, with
// any parameters (chunked takes none, so "chunked;x=1" is not chunked);
// empty list elements are skipped, as RFC 9110 5.6.1 allows.
std::vector<std::string> Codings(const std::vector<std::string>& lines) {
    std::vector<std::string> codings;
    for (const std::string& line : lines) {
        std::size_t begin = 0;
        // A line ending in a comma brings begin to line.size(): that pass finds an empty element,
        // and end + 1 then ends the loop. "gzip, chunked" (13 long) gives "gzip" from 0 to 4, then
        // "chunked" from 6 to 13, and begin becomes 14.
        while (begin <= line.size()) {
            std::size_t end = line.find(',', begin);
            if (end == std::string::npos) end = line.size();
            std::size_t first = begin;
            while (first < end && IsBlank(line[first])) ++first;
            std::size_t last = end;
            while (last > first && IsBlank(line[last - 1])) --last;
            if (last > first) {
                std::string coding = line.substr(first, last - first);
                // tolower is undefined for a negative char, hence the cast.
                for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                codings.push_back(std::move(coding));
            }
            begin = end + 1;
        }
    }
    return codings;
}

FramingRefusal Refusal(int status, std::string detail) { return FramingRefusal{status, std::move(detail)}; }

}  // namespace

std::optional<FramingRefusal> CheckFraming(const RequestFraming& framing) {
    if (framing.version >= 11 && framing.hostFields == 0)
        return Refusal(400, "an HTTP/1.1 request must have a Host");
    if (framing.hostFields > 1) return Refusal(400, "the header Host stands more than once");
    if (framing.transferEncodings.empty()) return std::nullopt;
    if (framing.version < 11) return Refusal(400, "an HTTP/1.0 request cannot have a Transfer-Encoding");
    if (framing.hasContentLength) {
        return Refusal(400, "a request cannot have both Content-Length and Transfer-Encoding");
    }
    const std::vector<std::string> codings = Codings(framing.transferEncodings);
    // A value of "," leaves no coding, so emptiness is tested before back(), which needs an
    // element.
    if (codings.empty() || codings.back() != "chunked") {
        return Refusal(400, "the last transfer coding of a request must be chunked");
    }
    // Leaves out the last element, known to be chunked: "chunked, chunked" is refused at i = 0.
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (codings[i] == "chunked") return Refusal(400, "a request is chunked more than once");
    }
    // Any coding under the chunked one would have to be decoded, and none is.
    if (codings.size() > 1)
        return Refusal(501, "the transfer coding " + codings.front() + " is not supported");
    return std::nullopt;
}

}  // namespace web
