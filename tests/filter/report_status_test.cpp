// The mapping of an import's final status and the message it shows.
#include "filter/report_status.h"

#include "giffilter/giffilter.h"
#include "giffilter/velmora/velmora.h"
#include "tests/support/host_fixture.h"

namespace {

// Runs ReportImportStatus over a table of statuses, with and without a host module and a message
// routine, and compares the returned status and the captured message with each row. Two further
// tests cover the calls the routine must avoid and the fallback when a string cannot be loaded.
// Host state is shared by all runs, so the table loop resets it and chooses the message hook again
// before every call.
class ReportStatusTest : public HostTest {};

struct ReportRow {
    const char* pszName;
    Status nIn;
    bool fHostModule;  // hModule: the host's module (texts) or 0 (the filter's table)
    bool fHook;        // a message routine is installed
    Status nWant;
    const char* pszText;  // expected message text; null: no message; "" : the host module's text
};

// A reported status comes back with bit 15 set, and the fallback text is the package and code in
// decimal: 0x1D05 returns 0x9D05 and shows "#29:5", since 0x1D is 29.
const ReportRow kRows[] = {
    {"success", 0, true, true, 0, nullptr},
    {"not a GIF", ERR_GIF_NOT_GIF, true, true, ERR_GIF_NOT_GIF, nullptr},
    {"bad data", ERR_GIF_BAD_DATA, true, true, ERR_GIF_BAD_DATA, nullptr},
    {"other package", 0x0008, true, true, 0x0008, nullptr},
    {"other package, bit 15 cleared", 0x8008, true, true, 0x0008, nullptr},
    {"memory package without text", 0x1D05, true, true, 0x9D05, "#29:5"},
    {"high bits outside the package mask", 0x5E10, true, true, 0xDE10, "#94:16"},
    {"bit 15 already set", 0x9E01, true, true, 0x9E01, ""},
    {"text in the module", 0x1E01, true, true, 0x9E01, ""},
    {"module 0 has no text for it", 0x1E01, false, true, 0x9E01, "#30:1"},
    {"no hook: still reported", 0x1E01, true, false, 0x9E01, nullptr},
};

TEST_F(ReportStatusTest, MapsStatusAndShowsText)
{
    for (const ReportRow& row : kRows) {
        SCOPED_TRACE(row.pszName);
        VmResetControl();
        if (row.fHook)
            VmCaptureMessages();
        else
            VmNoMessageHook();
        const uint32_t hModule = row.fHostModule ? VmHostModule() : 0;

        EXPECT_EQ(ReportImportStatus(row.nIn, hModule), row.nWant);

        std::vector<VmMessage> messages = VmMessages();
        if (row.pszText == nullptr) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            std::string sWant = row.pszText;
            if (sWant.empty()) {
                char sz[256];
                // The expected text comes from the module itself. Masking bit 15 gives 0x1E01 and
                // 0x9E01 the same string number, and a load of 0 characters would leave sz without
                // a text to compare.
                ASSERT_GT(HostLoadString(hModule, row.nIn & 0x7FFF, sz, sizeof sz), 0);
                sWant = sz;
            }
            EXPECT_EQ(messages[0].sText, sWant);
            EXPECT_EQ(messages[0].nStyle, 0);
        }
    }
}

TEST_F(ReportStatusTest, FilterStatusesLoadNoStringAndAskForNoHook)
{
    for (Status nStatus : {Status(0), Status(ERR_GIF_BAD_DATA), Status(ERR_GIF_NOT_GIF)}) {
        VmResetControl();
        (void)ReportImportStatus(nStatus, VmHostModule());
        EXPECT_EQ(VmCallCount(VM_OP_HostLoadString), 0u);
        EXPECT_EQ(VmCallCount(VM_OP_HostGetHook), 0u);
    }
}

TEST_F(ReportStatusTest, FailedStringLoadFallsBackToPackageAndCode)
{
    // Makes the first HostLoadString call return 0, which counts as no text.
    VmFailCall(VM_OP_HostLoadString, 1, 0);
    EXPECT_EQ(ReportImportStatus(0x1E01, VmHostModule()), 0x9E01);
    std::vector<VmMessage> messages = VmMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].sText, "#30:1");
}

}  // namespace
