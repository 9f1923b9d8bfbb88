// The one writer of the answer envelope: each shape byte for byte (with and
// without "restart_httpd", data and detail), the host's own answers, and
// where a member beside "ok" goes.
#include "server/request/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text/utf8.h"

namespace {

using tav_request::Envelope;
using tav_request::RestartMember;

TEST(Envelope, EachShapeIsWrittenWithOkFirstAndItsInsertionPointAfterTheRestartFlag) {
    const std::string detail = "{\"has_csp_fail\":true}";
    // The restart flag has three states: absent writes no member, while False writes one that says
    // false. A null data text or value leaves "data" out altogether.
    const struct {
        const char* name;
        Envelope envelope;
        const char* text;
        const char* head;  // the text before the insertion point
    } cases[] = {
        {"success, null data", tav_request::SuccessEnvelope(RestartMember::Absent, ""), "{\"ok\":true}\n",
         "{\"ok\":true"},
        {"success with data and a restart", tav_request::SuccessEnvelope(RestartMember::True, "[1,2]"),
         "{\"ok\":true,\"restart_httpd\":true,\"data\":[1,2]}\n", "{\"ok\":true,\"restart_httpd\":true"},
        {"success, no restart asked", tav_request::SuccessEnvelope(RestartMember::False, "\"x\""),
         "{\"ok\":true,\"restart_httpd\":false,\"data\":\"x\"}\n", "{\"ok\":true,\"restart_httpd\":false"},
        {"error without detail", tav_request::ErrorEnvelope(RestartMember::Absent, 3800, nullptr),
         "{\"ok\":false,\"error\":{\"code\":3800}}\n", "{\"ok\":false"},
        {"error with detail and a restart", tav_request::ErrorEnvelope(RestartMember::True, 117, &detail),
         "{\"ok\":false,\"restart_httpd\":true,\"error\":{\"code\":117,\"detail\":{\"has_csp_fail\":true}}}"
         "\n",
         "{\"ok\":false,\"restart_httpd\":true"},
        {"the host's error", tav_request::FormatHostError(401, "no \"session\""),
         "{\"ok\":false,\"error\":{\"code\":401,\"detail\":\"no \\\"session\\\"\"}}\n", "{\"ok\":false"},
        {"the host's success, null data", tav_request::FormatHostSuccess(Json::Value()), "{\"ok\":true}\n",
         "{\"ok\":true"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.envelope.text, c.text) << c.name;
        // besideOk is an offset into text. For {"ok":true it is 10, and with ,"restart_httpd":true
        // after that it is 31, so a new member put there comes before "data" or "error".
        EXPECT_EQ(c.envelope.text.substr(0, c.envelope.besideOk), c.head) << c.name;
    }
}

// A JSON text holds UTF-8 only: whatever bytes the host's own error quotes,
// its answer is UTF-8, with stray bytes named as \xHH.
TEST(Envelope, TheHostsErrorIsUtf8WhateverBytesItsDetailHolds) {
    struct Case {
        const char* name;
        std::string detail;
        const char* text;
    };
    // A stray byte is escaped twice: 0xFF first becomes the four characters \xFF, then JSON
    // doubles the backslash. Bad sequences are named byte by byte: C0 AF is an overlong '/', ED A0
    // 80 would be U+D800, and E2 82 is a three-byte character without its last byte. Valid UTF-8
    // passes through unescaped.
    const Case cases[] = {
        {"UTF-8 as it is", "caf\xC3\xA9 \\ \x01",
         "{\"ok\":false,\"error\":{\"code\":400,\"detail\":\"caf\xC3\xA9 \\\\ \\u0001\"}}\n"},
        {"a byte never in UTF-8", "not \"\xFF\"",
         "{\"ok\":false,\"error\":{\"code\":400,\"detail\":\"not \\\"\\\\xFF\\\"\"}}\n"},
        {"an overlong form", "\xC0\xAF",
         "{\"ok\":false,\"error\":{\"code\":400,\"detail\":\"\\\\xC0\\\\xAF\"}}\n"},
        {"a surrogate", "\xED\xA0\x80",
         "{\"ok\":false,\"error\":{\"code\":400,\"detail\":\"\\\\xED\\\\xA0\\\\x80\"}}\n"},
        {"a sequence cut off", "\xE2\x82",
         "{\"ok\":false,\"error\":{\"code\":400,\"detail\":\"\\\\xE2\\\\x82\"}}\n"},
    };
    for (const Case& c : cases) {
        const std::string text = tav_request::FormatHostError(400, c.detail).text;
        EXPECT_EQ(text, c.text) << c.name;
        // Checked apart from the comparison, so that a wrong expected text in the table cannot let
        // malformed bytes through.
        EXPECT_TRUE(tav_support::IsWellFormedUtf8(text)) << c.name;
    }
}

TEST(Envelope, TheHostsSuccessWritesItsDataCompactWithMembersInOrder) {
    Json::Value data(Json::objectValue);
    // Set first but written second: jsoncpp keeps the members of an object sorted by name, and
    // that is the order the answer has.
    data["username"] = "admin";
    data["idle_timeout_s"] = 900;
    EXPECT_EQ(tav_request::FormatHostSuccess(data).text,
              "{\"ok\":true,\"data\":{\"idle_timeout_s\":900,\"username\":\"admin\"}}\n");
}

TEST(Envelope, AMemberBesideOkMovesTheInsertionPointPastItself) {
    const Envelope first = tav_request::SuccessEnvelope(RestartMember::True, "{}");
    const Envelope once = tav_request::WithMemberBesideOk(first, "httpd_reloaded", Json::Value(false));
    EXPECT_EQ(once.text, "{\"ok\":true,\"restart_httpd\":true,\"httpd_reloaded\":false,\"data\":{}}\n");
    // Built on the result of the first insertion, whose offset now lies behind "httpd_reloaded".
    // With the old offset "trial" would land in front of it.
    const Envelope twice = tav_request::WithMemberBesideOk(once, "trial", Json::Value(1));
    EXPECT_EQ(twice.text,
              "{\"ok\":true,\"restart_httpd\":true,\"httpd_reloaded\":false,\"trial\":1,\"data\":{}}\n");
}

}  // namespace
