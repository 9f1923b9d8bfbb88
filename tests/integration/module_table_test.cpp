// Loads the built module the way the host does (dlopen, GetAPITable) and
// proves its method table: exactly the twelve rows in their fixed order,
// each naming the exported handler, ended by an all-zero row, and the same
// table on every call, unchanged by a request served in between.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/api_table.h"
#include "platform/webapi/json_request.h"
#include "tests/support/temp_root.h"

namespace {

struct ExpectedRow {
    const char* api;
    int version;
    const char* method;
    const char* symbol;     // the handler's exported (mangled) name
    const char* signature;  // what that name stands for
};

constexpr const char* kSecurity = "NIMB.Core.Security.TAV";
constexpr const char* kEmbed = "NIMB.Core.Security.TAV.Embed";
constexpr const char* kProxy = "NIMB.Core.Security.TAV.Proxy";

const ExpectedRow kExpectedRows[] = {
    {kSecurity, 1, "get", "_ZN4NIMB4Core8Security3TAV3GetEPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Get(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kSecurity, 2, "get", "_ZN4NIMB4Core8Security3TAV6Get_v2EPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Get_v2(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kSecurity, 3, "get", "_ZN4NIMB4Core8Security3TAV6Get_v3EPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Get_v3(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kSecurity, 4, "get", "_ZN4NIMB4Core8Security3TAV6Get_v4EPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Get_v4(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kSecurity, 1, "set", "_ZN4NIMB4Core8Security3TAV3SetEPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Set(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kSecurity, 2, "set", "_ZN4NIMB4Core8Security3TAV6Set_v2EPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Set_v2(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kSecurity, 3, "set", "_ZN4NIMB4Core8Security3TAV6Set_v3EPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Set_v3(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kSecurity, 4, "set", "_ZN4NIMB4Core8Security3TAV6Set_v4EPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::Set_v4(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kEmbed, 1, "get", "_ZN4NIMB4Core8Security3TAV8GetEmbedEPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::GetEmbed(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kEmbed, 1, "set", "_ZN4NIMB4Core8Security3TAV8SetEmbedEPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::SetEmbed(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kProxy, 1, "get", "_ZN4NIMB4Core8Security3TAV8GetProxyEPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::GetProxy(NIMB::APIRequest*, NIMB::APIResponse*)"},
    {kProxy, 1, "set", "_ZN4NIMB4Core8Security3TAV8SetProxyEPNS_10APIRequestEPNS_11APIResponseE",
     "NIMB::Core::Security::TAV::SetProxy(NIMB::APIRequest*, NIMB::APIResponse*)"},
};

std::string Demangle(const char* symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? text.get() : "";
}

// The module, loaded as the host loads it, for the whole test.
class LoadedModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = ::dlopen(TAV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle_) << ::dlerror();
        getTable_ = reinterpret_cast<const APITableEntry* (*)()>(::dlsym(handle_, "GetAPITable"));
        ASSERT_NE(nullptr, getTable_) << "no GetAPITable";
    }
    void TearDown() override {
        if (handle_ != nullptr) ::dlclose(handle_);
    }

    void* Symbol(const char* name) const { return ::dlsym(handle_, name); }

    // Copies of the table's rows up to and including the all-zero row (at
    // most a few more than expected, so a missing end row fails here).
    struct RowCopy {
        std::string api;
        int version;
        std::string method;
        APIHandler handler;
        bool operator==(const RowCopy& other) const {
            return api == other.api && version == other.version && method == other.method &&
                   handler == other.handler;
        }
    };
    std::vector<RowCopy> CopyRows(const APITableEntry* table) const {
        std::vector<RowCopy> rows;
        for (size_t i = 0; i < 20; ++i) {
            const APITableEntry& row = table[i];
            rows.push_back({row.apiName != nullptr ? row.apiName : "", row.version,
                            row.method != nullptr ? row.method : "", row.handler});
            if (row.apiName == nullptr && row.method == nullptr && row.handler == nullptr) break;
        }
        return rows;
    }

    void* handle_ = nullptr;
    const APITableEntry* (*getTable_)() = nullptr;
};

TEST_F(LoadedModuleTest, TheTableHoldsTheTwelveRowsInOrderThenTheZeroRow) {
    const APITableEntry* table = getTable_();
    ASSERT_NE(nullptr, table);
    const size_t expected = sizeof kExpectedRows / sizeof kExpectedRows[0];
    size_t index = 0;
    for (; index < expected; ++index) {
        const ExpectedRow& want = kExpectedRows[index];
        const APITableEntry& row = table[index];
        SCOPED_TRACE("row " + std::to_string(index + 1) + ": " + want.signature);
        ASSERT_NE(nullptr, row.apiName);
        ASSERT_NE(nullptr, row.method);
        EXPECT_STREQ(want.api, row.apiName);
        EXPECT_EQ(want.version, row.version);
        EXPECT_STREQ(want.method, row.method);
        // The name looked up is the one the signature mangles to.
        EXPECT_EQ(want.signature, Demangle(want.symbol));
        void* exported = Symbol(want.symbol);
        EXPECT_NE(nullptr, exported) << "not exported: " << want.symbol;
        EXPECT_EQ(exported, reinterpret_cast<void*>(row.handler));
    }
    const APITableEntry& end = table[index];
    EXPECT_EQ(nullptr, end.apiName);
    EXPECT_EQ(0, end.version);
    EXPECT_EQ(nullptr, end.method);
    EXPECT_EQ(nullptr, end.handler);
}

TEST_F(LoadedModuleTest, GetAPITableGivesTheExportedTableEveryTime) {
    const APITableEntry* first = getTable_();
    const APITableEntry* second = getTable_();
    EXPECT_EQ(first, second);
    EXPECT_EQ(Symbol("gTable"), static_cast<const void*>(first));
}

TEST_F(LoadedModuleTest, ServingARequestChangesNoRow) {
    test_support::TempRoot root;
    test_support::ScopedRootEnv env(root.Path());
    const APITableEntry* table = getTable_();
    std::vector<RowCopy> before = CopyRows(table);

    // Row 4: version 4 "get" of the security API, served in this process.
    NIMB::JsonRequest request(Json::Value(Json::objectValue));
    NIMB::RecordingResponse response;
    table[3].handler(&request, &response);
    EXPECT_EQ(1u, response.Outcomes());
    EXPECT_TRUE(response.IsSuccess());
    EXPECT_EQ(6u, response.Data().size());

    EXPECT_EQ(table, getTable_());
    EXPECT_TRUE(before == CopyRows(table));
}

}  // namespace
