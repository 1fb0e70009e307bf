// The graphic record's content and the display-size negotiation.
#include "records/graphic_record.h"

#include <string.h>

#include "tests/support/host_fixture.h"

namespace {

class GraphicRecordTest : public HostTest {};

TEST_F(GraphicRecordTest, PlaceholderBytes)
{
    GraphicRecord record;
    // Filling with 0xEE first makes a byte that InitGraphicRecord leaves unwritten differ from the
    // expected one, even where zero is wanted.
    memset(&record, 0xEE, sizeof record);
    InitGraphicRecord(&record);
    // 0x99 is 153 and 0x1C is 28, each stored low byte first. The initialiser leaves the bytes
    // after the sixth zero, so only offset 24 still has to be set.
    uint8_t abWant[28] = {0x99, 0x00, 0x1C, 0x00, 0x00, 0x00};
    abWant[24] = 2;
    EXPECT_EQ(memcmp(&record, abWant, sizeof abWant), 0);
}

struct NegotiationRow {
    const char* pszName;
    uint16_t nW, nH;       // the picture
    int32_t nReqW, nReqH;  // the request
    uint16_t nDisplayW, nDisplayH, nResized;
    uint8_t bFlags;
    int32_t nOutW, nOutH;  // the caller's integers after
};

// The display fields hold 16 bits while the caller's integers keep all 32: a width of 0x12345 is
// recorded as 0x2345 but handed back as 0x12345. When only one side is requested, the other comes
// from the picture, so 200 by 0 on a 100 by 50 picture gives 200 by 50.
const NegotiationRow kNegotiation[] = {
    {"no request", 100, 50, 0, 0, 0, 0, 0, 0, 100, 50},
    {"request equal to the picture", 100, 50, 100, 50, 0, 0, 0, 0, 100, 50},
    {"double width, no height", 100, 50, 200, 0, 200, 50, 1, 0x01, 200, 50},
    {"own width, no height", 100, 50, 100, 0, 100, 50, 1, 0x01, 100, 50},
    {"no width, height 40", 100, 50, 0, 40, 100, 40, 1, 0x01, 100, 40},
    {"width above 65535 keeps its low 16 bits", 100, 50, 0x12345, 50, 0x2345, 50, 1, 0x01, 0x12345, 50},
    {"width -1", 100, 50, -1, 50, 0xFFFF, 50, 1, 0x01, -1, 50},
    {"-1 is not equal to a width of 65535", 65535, 50, -1, 50, 0xFFFF, 50, 1, 0x01, -1, 50},
    {"empty picture, no request", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"empty picture, request", 0, 0, 30, 0, 30, 0, 1, 0x01, 30, 0},
};

TEST_F(GraphicRecordTest, NegotiationCases)
{
    for (const NegotiationRow& row : kNegotiation) {
        SCOPED_TRACE(row.pszName);
        GraphicRecord record;
        InitGraphicRecord(&record);
        // The call writes its answer through these pointers, so it gets copies and the table row
        // stays as it was.
        int32_t nReqW = row.nReqW;
        int32_t nReqH = row.nReqH;
        NegotiateDisplaySize(&record, row.nW, row.nH, &nReqW, &nReqH);
        EXPECT_EQ(record.DisplayWidth, row.nDisplayW);
        EXPECT_EQ(record.DisplayHeight, row.nDisplayH);
        EXPECT_EQ(record.Resized, row.nResized);
        EXPECT_EQ(record.Flags, row.bFlags);
        EXPECT_EQ(record.FixedByte, 2);
        EXPECT_EQ(nReqW, row.nOutW);
        EXPECT_EQ(nReqH, row.nOutH);
    }
}

}  // namespace
