// Loads the built module with the host's loader (dlopen, GetAPITable) and
// proves its method table: exactly the twelve rows in their fixed order,
// each naming the exported handler, ended by an all-zero row, and the same
// table on every call, unchanged by a request served in between.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/api_table.h"
#include "hostlibs/webapi/json_request.h"
#include "server/loader/method_table.h"
#include "server/loader/module_loader.h"
#include "support/status.h"
#include "tests/testing/temp_root.h"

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

// The module, loaded by the host's loader, for the whole test.
class LoadedModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        tav_support::StatusOr<std::unique_ptr<tav_loader::LoadedModule>> opened =
            tav_loader::LoadedModule::Open(TAV_MODULE_PATH);
        ASSERT_TRUE(opened.ok()) << opened.status().message();
        module_ = std::move(opened).value();
    }

    // The rows of the table as the host reads them: up to its all-zero row,
    // which must be there.
    std::vector<tav_loader::Row> Rows(const APITableEntry* table) const {
        tav_loader::MethodTable rows;
        const tav_support::Status added = rows.AddModuleTable(table, TAV_MODULE_PATH);
        EXPECT_TRUE(added.ok()) << added.message();
        return rows.Rows();
    }

    std::unique_ptr<tav_loader::LoadedModule> module_;
};

bool SameRows(const std::vector<tav_loader::Row>& a, const std::vector<tav_loader::Row>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].apiName != b[i].apiName || a[i].version != b[i].version || a[i].method != b[i].method ||
            a[i].handler != b[i].handler)
            return false;
    }
    return true;
}

TEST_F(LoadedModuleTest, TheTableHoldsTheTwelveRowsInOrderThenTheZeroRow) {
    const APITableEntry* table = module_->Table();
    ASSERT_NE(nullptr, table);
    const std::vector<tav_loader::Row> rows = Rows(table);
    const size_t expected = sizeof kExpectedRows / sizeof kExpectedRows[0];
    // The host stops at the first all-zero row; it stands right after the
    // twelfth.
    ASSERT_EQ(expected, rows.size());
    for (size_t index = 0; index < expected; ++index) {
        const ExpectedRow& want = kExpectedRows[index];
        const tav_loader::Row& row = rows[index];
        SCOPED_TRACE("row " + std::to_string(index + 1) + ": " + want.signature);
        EXPECT_EQ(want.api, row.apiName);
        EXPECT_EQ(want.version, row.version);
        EXPECT_EQ(want.method, row.method);
        // The name looked up is the one the signature mangles to.
        EXPECT_EQ(want.signature, Demangle(want.symbol));
        void* exported = module_->Symbol(want.symbol);
        EXPECT_NE(nullptr, exported) << "not exported: " << want.symbol;
        EXPECT_EQ(exported, reinterpret_cast<void*>(row.handler));
    }
}

TEST_F(LoadedModuleTest, GetAPITableGivesTheExportedTableEveryTime) {
    const APITableEntry* first = module_->Table();
    const APITableEntry* second = module_->Table();
    EXPECT_EQ(first, second);
    EXPECT_EQ(module_->Symbol("gTable"), static_cast<const void*>(first));
}

TEST_F(LoadedModuleTest, ServingARequestChangesNoRow) {
    test_support::TempRoot root;
    test_support::ScopedRootEnv env(root.Path());
    const APITableEntry* table = module_->Table();
    const std::vector<tav_loader::Row> before = Rows(table);
    ASSERT_EQ(12u, before.size());

    // Version 4 "get" of the security API, served in this process.
    NIMB::JsonRequest request(Json::Value(Json::objectValue));
    NIMB::RecordingResponse response;
    before[3].handler(&request, &response);
    EXPECT_EQ(1u, response.Outcomes());
    EXPECT_TRUE(response.IsSuccess());
    EXPECT_EQ(6u, response.Data().size());

    EXPECT_EQ(table, module_->Table());
    EXPECT_TRUE(SameRows(before, Rows(table)));
}

}  // namespace
