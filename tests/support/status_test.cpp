// Status and StatusOr: a failure keeps its message and errno through
// prefixing and hand-over, and a StatusOr never claims a value it lacks.
#include "support/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

using tav_support::Status;
using tav_support::StatusOr;

TEST(StatusTest, OkCarriesNoMessageAndPrefixingKeepsItOk) {
    // A prefix is context for a failure. Put on an ok status it must leave no trace, so that
    // callers can prefix a result without testing it first.
    const Status status = Status::Ok().Prefixed("etc/system.conf");
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(status.message(), "");
    EXPECT_EQ(status.code(), 0);
}

TEST(StatusTest, AnErrorKeepsItsMessageAndCodeBehindItsContext) {
    const Status status = Status::Error("permission denied", EACCES).Prefixed("etc/system.conf");
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "etc/system.conf: permission denied");
    EXPECT_EQ(status.code(), EACCES);
}

TEST(StatusTest, AFailedCallNamesWhatFailedAndWhyAndKeepsTheErrno) {
    const Status status = Status::FromErrno("cannot open run/ready.json", ENOENT);
    EXPECT_FALSE(status.ok());
    // The part after the colon is the system's text for ENOENT, and the errno itself stays
    // readable through code().
    EXPECT_EQ(status.message(), "cannot open run/ready.json: No such file or directory");
    EXPECT_EQ(status.code(), ENOENT);
}

TEST(StatusOrTest, AValueIsOkAndMovesOut) {
    // A unique_ptr cannot be copied, so this test compiles only while StatusOr moves its value
    // both in and out.
    StatusOr<std::unique_ptr<int>> made(std::make_unique<int>(7));
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(made.status().ok());
    const std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);
}

TEST(StatusOrTest, AFailureHasNoValueAndKeepsItsStatus) {
    const StatusOr<std::string> made(Status::Error("port out of range"));
    EXPECT_FALSE(made.ok());
    EXPECT_EQ(made.status().message(), "port out of range");
}

TEST(StatusOrTest, AnOkStatusWithoutAValueBecomesAFailure) {
    // Both ok() and status().ok() must say no. Otherwise a caller that passes the status on would
    // report success for a value that does not exist.
    const StatusOr<int> made(Status::Ok());
    EXPECT_FALSE(made.ok());
    EXPECT_FALSE(made.status().ok());
}

}  // namespace
