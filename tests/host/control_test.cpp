// Test control: fault injection leaves no trace but the status, counting
// covers every operation, the trace records calls, and the host is safe to
// use from several threads.
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "giffilter/host/host.h"
#include "giffilter/velmora/velmora_status.h"
#include "tests/support/byte_compare.h"
#include "tests/support/host_fixture.h"

namespace {

using ControlTest = HostTest;

// Each block arms one failure, makes the call it hits, and then checks every output the call could
// have touched. Outputs start with marker values, so even a write of 0 would show. The later
// blocks go on using the same file and handle, which works only if a failed call leaves the state
// as it was.
TEST_F(ControlTest, InjectedFailuresHaveNoOtherEffect)
{
    constexpr Status INJECTED = 0x1E99;
    std::string sPath = WriteScratch("in.bin", {1, 2, 3, 4});
    FileHandle h = 0;
    ASSERT_EQ(HostFileOpen(sPath.c_str(), &h), 0);

    // The second HostAlloc fails; the first and third do not.
    VmFailCall(VM_OP_HostAlloc, 2, INJECTED);
    MemHandle h1 = 0, h2 = 0x1111, h3 = 0;
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 8, &h1), 0);
    EXPECT_EQ(HostAlloc(TAG_PALETTE, 8, &h2), INJECTED);
    EXPECT_EQ(h2, 0x1111u);
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 8, &h3), 0);
    // The two blocks are h1 and h3. A failed allocation that still took memory would make this 3.
    EXPECT_EQ(VmGetHeld().nBlocks, 2u);
    HostFree(h1);
    HostFree(h3);

    // A failed read leaves buffer and position; a failed write moves no byte.
    VmFailCall(VM_OP_HostFileRead, 1, INJECTED);
    uint8_t ab[2] = {0xEE, 0xEE};
    EXPECT_EQ(HostFileRead(h, ab, 2), INJECTED);
    EXPECT_EQ(ab[0], 0xEE);
    // The failure is spent after one call, and byte 1 at offset 0 shows that the failed read did
    // not advance the position.
    ASSERT_EQ(HostFileRead(h, ab, 2), 0);
    EXPECT_EQ(ab[0], 1);
    // Each operation has its own armed failure, so both can wait at once and neither uses up the
    // other.
    VmFailCall(VM_OP_HostFileWrite, 1, INJECTED);
    VmFailCall(VM_OP_HostWriteTyped, 1, INJECTED);
    EXPECT_EQ(HostFileWrite(h, "zz", 2), INJECTED);
    const uint8_t abTable[6] = {0x97, 0, 6, 0, 0, 0};
    EXPECT_EQ(HostWriteTyped(h, 164, abTable, 1), INJECTED);
    VmFailCall(VM_OP_HostFileSize, 1, INJECTED);
    uint32_t dwSize = 77;
    EXPECT_EQ(HostFileSize(h, &dwSize), INJECTED);
    EXPECT_EQ(dwSize, 77u);
    // A failed seek leaves the position: the next read continues at 2.
    VmFailCall(VM_OP_HostFileSeek, 1, INJECTED);
    EXPECT_EQ(HostFileSeek(h, 0), INJECTED);
    // Offsets 0 and 1 were read above, so 3 at offset 2 also shows that the two failed writes did
    // not move the position.
    ASSERT_EQ(HostFileRead(h, ab, 2), 0);
    EXPECT_EQ(ab[0], 3);
    // Close fails but still releases the handle.
    VmFailCall(VM_OP_HostFileClose, 1, INJECTED);
    // The handle is gone although the status is not 0, so a caller must not close it a second
    // time.
    EXPECT_EQ(HostFileClose(h), INJECTED);
    EXPECT_EQ(VmGetHeld().nOpenFiles, 0u);
    // The file is compared only after the close, when a byte still buffered from the failed writes
    // would have reached it.
    EXPECT_TRUE(BytesEqual(ReadFileBytes(sPath), {1, 2, 3, 4}));

    // Create makes no file; a temporary file neither.
    std::string sNew = Path("new.bin");
    VmFailCall(VM_OP_HostFileCreate, 1, INJECTED);
    FileHandle hNew = 0x2222;
    EXPECT_EQ(HostFileCreate(sNew.c_str(), 1, &hNew), INJECTED);
    EXPECT_EQ(hNew, 0x2222u);
    EXPECT_FALSE(FileExists(sNew));
    VmFailCall(VM_OP_HostTempFileCreate, 1, INJECTED);
    char szName[255] = "untouched";
    EXPECT_EQ(HostTempFileCreate(0, "~gif", 0, szName, sizeof szName, &hNew), INJECTED);
    EXPECT_STREQ(szName, "untouched");
    EXPECT_EQ(VmGetHeld().nTempFiles, 0u);
    // Delete leaves the file.
    VmFailCall(VM_OP_HostFileDelete, 1, INJECTED);
    EXPECT_EQ(HostFileDelete(sPath.c_str()), INJECTED);
    EXPECT_TRUE(FileExists(sPath));

    // The host's own services: no block, no record.
    VmFailCall(VM_OP_HostReadImageInfo, 1, INJECTED);
    MemHandle hInfo = 0x3333;
    EXPECT_EQ(HostReadImageInfo(sPath.c_str(), 0, &hInfo), INJECTED);
    EXPECT_EQ(hInfo, 0x3333u);
    EXPECT_EQ(VmGetHeld().nBlocks, 0u);

    // String and hook: "no text" and "no routine".
    VmFailCall(VM_OP_HostLoadString, 1, INJECTED);
    char sz[64] = "old";
    // This call does not return a Status: 0 stands for failure and the injected value never
    // reaches the caller. Unlike the other outputs here, the buffer is changed, to an empty
    // string.
    EXPECT_EQ(HostLoadString(0, 7427, sz, sizeof sz), 0);
    EXPECT_STREQ(sz, "");
    VmFailCall(VM_OP_HostGetHook, 1, INJECTED);
    EXPECT_EQ(HostGetHook(HOOK_MESSAGE), nullptr);
    // The second lookup finds the routine again, because the failure applied to one call only.
    EXPECT_NE(HostGetHook(HOOK_MESSAGE), nullptr);
}

TEST_F(ControlTest, FailAnyCallCountsFailableCallsInOrder)
{
    constexpr Status INJECTED = 0x1D77;
    // Only failable operations count: the HostLock, HostFill and HostCopy
    // calls here do not.
    MemHandle h = 0;
    ASSERT_EQ(HostAlloc(TAG_ROW_BUFFER, 4, &h), 0);  // failable call 1
    void* p = HostLock(h);
    HostFill(p, 4, 0);
    HostCopy(p, p, 4);
    HostUnlock(h);
    EXPECT_EQ(VmFailableCallCount(), 1u);
    EXPECT_EQ(VmCallCount(VM_OP_HostLock), 1u);
    EXPECT_EQ(VmCallCount(VM_OP_HostCopy), 1u);

    // The 3 counts from the start of the test, not from this line: the allocation above was call
    // 1. The last argument makes the failure last, so call 3 and each failable call after it fail.
    VmFailAnyCall(3, INJECTED, true);
    char sz[8];
    EXPECT_NE(HostLoadString(0, 7427, sz, sizeof sz), 0);  // call 2
    MemHandle h2 = 0;
    EXPECT_EQ(HostAlloc(TAG_ROW_BUFFER, 4, &h2), INJECTED);  // call 3
    EXPECT_EQ(HostGetHook(HOOK_MESSAGE), nullptr);           // 4: from then on
    EXPECT_EQ(HostAlloc(TAG_ROW_BUFFER, 4, &h2), INJECTED);  // 5
    EXPECT_EQ(VmFailableCallCount(), 5u);
    // Failed calls are counted too: the allocations are failable calls 1, 3 and 5.
    EXPECT_EQ(VmCallCount(VM_OP_HostAlloc), 3u);
    HostFree(h);

    // Operations that cannot fail are not armed.
    EXPECT_FALSE(VmOpCanFail(VM_OP_HostLock));
    EXPECT_TRUE(VmOpCanFail(VM_OP_HostFileClose));
    EXPECT_STREQ(VmOpName(VM_OP_HostReadImageInfo), "HostReadImageInfo");

    // The reset returns the counts to 0 and ends the lasting failure, so the next allocation
    // succeeds.
    VmResetControl();
    VmCaptureMessages();
    EXPECT_EQ(VmFailableCallCount(), 0u);
    EXPECT_EQ(HostAlloc(TAG_ROW_BUFFER, 4, &h2), 0);
    HostFree(h2);
}

TEST_F(ControlTest, TraceRecordsCallsWithTheirArguments)
{
    VmSetTrace(true);
    VmFailCall(VM_OP_HostAlloc, 2, VM_ERR_NO_MEMORY);
    MemHandle h = 0;
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 768, &h), 0);
    EXPECT_EQ(HostAlloc(TAG_PALETTE, 6, &h), VM_ERR_NO_MEMORY);
    // The failed allocation did not change h, so this frees the 768-byte block from the first
    // call.
    HostFree(h);
    VmSetTrace(false);
    MemHandle h2 = 0;
    ASSERT_EQ(HostAlloc(TAG_PALETTE, 1, &h2), 0);
    HostFree(h2);

    std::vector<VmCall> trace = VmTrace();
    // Two allocations and one free. The pair made after tracing was switched off is missing, while
    // the earlier records can still be read.
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].nOp, VM_OP_HostAlloc);
    // rfind from position 0 tests for a prefix, so whatever text follows the size is not fixed by
    // this test.
    EXPECT_EQ(trace[0].sArgs.rfind("tag=0x1d01 size=768", 0), 0u) << trace[0].sArgs;
    EXPECT_FALSE(trace[0].fInjected);
    EXPECT_EQ(trace[1].nResult, VM_ERR_NO_MEMORY);
    EXPECT_TRUE(trace[1].fInjected);
    EXPECT_EQ(trace[2].nOp, VM_OP_HostFree);
}

TEST_F(ControlTest, ThreadsShareTheHostSafely)
{
    constexpr int THREADS = 8;
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so the counts need no lock. They are examined
    // after the joins, on the main thread.
    std::vector<int> aFailures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this, t, &aFailures]() {
            std::string sPath = Path("thread" + std::to_string(t));
            std::vector<uint8_t> row(333, static_cast<uint8_t>(t));
            for (int nRound = 0; nRound < 20; ++nRound) {
                MemHandle ah[16] = {};
                for (MemHandle& h : ah) {
                    if (HostAlloc(static_cast<uint16_t>(TAG_PALETTE + t % 3), 100, &h) != 0)
                        ++aFailures[t];
                    uint8_t* p = static_cast<uint8_t*>(HostLock(h));
                    HostFill(p, 100, static_cast<uint8_t>(t));
                    HostUnlock(h);
                }
                FileHandle hFile = 0;
                if (HostFileCreate(sPath.c_str(), 1, &hFile) != 0) {
                    ++aFailures[t];
                    continue;
                }
                // 100 rows of 333 bytes make 33300 bytes, which are read back from offset 0 in the
                // same steps. Every thread has its own file, so a wrong byte would mean that
                // threads disturbed each other inside the host.
                for (int i = 0; i < 100; ++i)
                    aFailures[t] += HostFileWrite(hFile, row.data(), 333) != 0;
                aFailures[t] += HostFileSeek(hFile, 0) != 0;
                uint8_t ab[333];
                for (int i = 0; i < 100; ++i) {
                    aFailures[t] += HostFileRead(hFile, ab, 333) != 0;
                    aFailures[t] += memcmp(ab, row.data(), 333) != 0;
                }
                aFailures[t] += HostFileClose(hFile) != 0;
                for (MemHandle h : ah)
                    HostFree(h);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(aFailures[t], 0) << "thread " << t;
    // 8 threads, 20 rounds and 16 blocks make 2560 calls. An update lost between threads would
    // leave the counter short.
    EXPECT_EQ(VmCallCount(VM_OP_HostAlloc), THREADS * 20u * 16u);
}

TEST_F(ControlTest, ThreadsSharingOneFileNeverTearAWrite)
{
    // Every call on a file is whole with respect to the others on it: four
    // threads appending through the same handle leave every record intact,
    // each thread's records all there.
    constexpr int THREADS = 4;
    constexpr int RECORDS = 2000;
    constexpr uint32_t RECORD = 16;
    const std::string sPath = Path("shared.bin");
    FileHandle hFile = 0;
    ASSERT_EQ(HostFileCreate(sPath.c_str(), 1, &hFile), 0);
    std::vector<std::thread> threads;
    std::vector<int> aFailures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([hFile, t, &aFailures]() {
            // All 16 bytes of a record are the thread's letter, so a mixture of two writes can be
            // seen within one record.
            std::vector<uint8_t> record(RECORD, static_cast<uint8_t>('a' + t));
            uint32_t dwSize = 0;
            for (int i = 0; i < RECORDS; ++i) {
                aFailures[t] += HostFileWrite(hFile, record.data(), RECORD) != 0;
                // The size query runs between the writes of all threads. If it moved the shared
                // position, records would land on top of each other.
                aFailures[t] += HostFileSize(hFile, &dwSize) != 0;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(aFailures[t], 0) << "thread " << t;
    ASSERT_EQ(HostFileClose(hFile), 0);

    const std::vector<uint8_t> bytes = ReadFileBytes(sPath);
    // 4 x 2000 x 16 is 128000 bytes. A record written over another would make the file shorter.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(THREADS) * RECORDS * RECORD);
    std::vector<int> anCount(THREADS, 0);
    for (size_t at = 0; at < bytes.size(); at += RECORD) {
        // The first byte names the writer, 'c' giving 2 for example. The range is checked before
        // it is used as an index into anCount.
        const int t = bytes[at] - 'a';
        ASSERT_TRUE(t >= 0 && t < THREADS) << "at " << at;
        for (uint32_t i = 1; i < RECORD; ++i)
            ASSERT_EQ(bytes[at + i], bytes[at]) << "a torn record at " << at;
        ++anCount[t];
    }
    // Only the number of records per thread is fixed. How the threads' records interleave depends
    // on scheduling and is not checked.
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(anCount[t], RECORDS) << "thread " << t;
}

}  // namespace
