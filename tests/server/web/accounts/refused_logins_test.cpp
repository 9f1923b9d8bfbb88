// Refused-login events against a clock moved by hand: one a minute per
// client at most, each counting the refusals folded in since the client's
// previous one; and the username as it is shown in them.
#include "server/web/accounts/refused_logins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/server/web/web_fakes.h"

namespace {

using web::RefusedLoginSpacing;
using web::ShownUsername;

TEST(RefusedLoginSpacing, RecordsAtMostOneEventAMinutePerClientCountingTheRefusalsBetween) {
    // Each row: the steady second of a refused login, its address, and the
    // count its event carries (0: no event now, folded into the next).
    const struct {
        std::int64_t at;
        const char* address;
        std::uint64_t count;
    } steps[] = {
        {0, "10.0.0.1", 1},  // a client's first refusal is recorded at once
        {1, "10.0.0.1", 0},           {11, "10.0.0.1", 0},
        {11, "10.0.0.2", 1},  // another client has a minute of its own
        {59, "10.0.0.1", 0},  // 59 s after the event: still within the minute
        {60, "10.0.0.1", 4},  // this one and the three folded in
        {61, "10.0.0.2", 0},          {71, "10.0.0.2", 2},
        {119, "10.0.0.1", 0},         {120, "10.0.0.1", 2},
        {1000, "10.0.0.1", 1},                                          // long quiet: nothing was pending
        {1000, "2001:db8:1:2::1", 1}, {1001, "2001:db8:1:2::ffff", 0},  // the same /64 is the same client
        {1060, "2001:db8:1:2::2", 2},
    };
    web_test::ManualClock clock;
    const std::int64_t start = clock.SteadyNow();
    RefusedLoginSpacing spacing(clock);
    for (const auto& step : steps) {
        clock.Advance(start + step.at - clock.SteadyNow());
        const std::optional<std::uint64_t> count = spacing.Refused(step.address);
        EXPECT_EQ(count.value_or(0), step.count) << step.address << " at " << step.at << " s";
    }
}

TEST(RefusedLoginSpacing, CountsNoRefusalTwiceNorLosesOneAcrossManyClients) {
    // Past the sweep's threshold of clients, a client with refusals pending
    // keeps them: its next event still counts them all.
    web_test::ManualClock clock;
    RefusedLoginSpacing spacing(clock);
    ASSERT_EQ(spacing.Refused("10.9.9.9").value_or(0), 1u);
    ASSERT_FALSE(spacing.Refused("10.9.9.9"));
    clock.Advance(RefusedLoginSpacing::kIntervalSeconds);
    for (std::size_t i = 0; i < RefusedLoginSpacing::kClientsBeforeSweep + 10; ++i) {
        const std::string address = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        ASSERT_EQ(spacing.Refused(address).value_or(0), 1u) << address;
    }
    EXPECT_EQ(spacing.Refused("10.9.9.9").value_or(0), 2u);
}

TEST(ShownUsername, KeepsPrintableTextAndEscapesTheRestWithinSixtyFourCharacters) {
    const std::string sixtyFour(64, 'a');
    const struct {
        const char* what;
        std::string sent;
        std::string shown;
    } rows[] = {
        {"plain", "admin", "admin"},
        {"empty", "", ""},
        {"UTF-8 letters are kept", "J\xC3\xBCrgen", "J\xC3\xBCrgen"},
        {"control characters", std::string("a\nb\tc\x7F", 6), "a\\x0Ab\\x09c\\x7F"},
        {"a C1 control", "a\xC2\x85", "a\\xC2\\x85"},
        {"a byte that is no UTF-8", "a\xFF", "a\\xFF"},
        {"a backslash, so an escape cannot be faked", "a\\x41", "a\\x5Cx41"},
        {"64 characters whole", sixtyFour, sixtyFour},
        {"65 characters cut", sixtyFour + "b", std::string(61, 'a') + "..."},
        {"an escape that fits is whole", std::string(60, 'a') + "\n", std::string(60, 'a') + "\\x0A"},
        {"a cut that would split one drops it", std::string(59, 'a') + "\n\n\n",
         std::string(59, 'a') + "..."},
        {"a 3-byte character counts once", std::string(63, 'a') + "\xE2\x82\xAC",
         std::string(63, 'a') + "\xE2\x82\xAC"},
    };
    for (const auto& row : rows) EXPECT_EQ(ShownUsername(row.sent), row.shown) << row.what;
}

}  // namespace
