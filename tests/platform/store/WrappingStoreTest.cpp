// Stores that wrap another: faults made to order, and paced uploads.
#include <thread>

#include <gtest/gtest.h>

#include "common/ManualClockScope.h"
#include "common/TempHome.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/os/SystemLog.h"
#include "platform/store/FaultInjectingStore.h"
#include "platform/store/StoreFactory.h"
#include "platform/store/StoreTestSupport.h"
#include "platform/store/ThrottledStore.h"
#include "platform/store/local/LocalStore.h"

namespace cirrovault::test {

namespace R = ResultCode;
using Op = FaultInjectingStore::Operation;

namespace {

class FaultInjectingStoreTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(store.logon("alice", "pw", session), R::Success); }

    TempHome home;
    std::shared_ptr<LocalStore> local = std::make_shared<LocalStore>(home.file("store"));
    FaultInjectingStore store{local};
    StoreSession session;
};

using FaultInjectingStoreThreadTest = FaultInjectingStoreTest;

} // namespace

TEST_F(FaultInjectingStoreTest, ChosenOperationsFailAsOrderedVanishedFilesAreNotFoundDroppedPutsResume) {
    store.failPutWithSpaceLimit(2);
    EXPECT_EQ(putText(store, "\\a", "a"), R::Success);
    EXPECT_EQ(putText(store, "\\b", "b"), R::SpaceLimit);
    EXPECT_EQ(putText(store, "\\c", "c"), R::Success);
    EXPECT_EQ(statCode(*local, "\\b"), R::NotFound);
    EXPECT_EQ(store.putCount(), 3);

    store.failOperation(Op::Stat, R::Failure, 2);
    EXPECT_EQ((std::vector{statCode(store, "\\"), statCode(store, "\\"), statCode(store, "\\")}),
              (std::vector<int64_t>{R::Failure, R::Failure, R::Success}));
    store.failOperation(Op::WriteTaskList, R::StorageError);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.writeTaskList("doc", ""), R::StorageError);
    store.failOperation(Op::MakeFolder, R::SubItemLimit);
    EXPECT_EQ(store.makeFolder("\\x", "", ""), R::SubItemLimit);
    EXPECT_EQ(statCode(*local, "\\x"), R::NotFound); // never reached the store
    store.clearFaults();
    EXPECT_EQ(store.writeTaskList("doc", ""), R::Success);
    EXPECT_EQ(store.makeFolder("\\x", "", ""), R::Success);

    // A vanished file is listed but not found, until the faults are cleared.
    store.vanishPath("a");
    MemorySink sink;
    EXPECT_EQ(statCode(store, "\\a"), R::NotFound);
    EXPECT_EQ(store.get("\\a", sink, nullptr), R::NotFound);
    EXPECT_EQ(listed(store, "\\").size(), 3u);
    store.clearFaults();
    EXPECT_EQ(statCode(store, "\\a"), R::Success);

    // A dropped connection leaves a part the next put resumes from.
    const std::string data = patternBytes(4 * 1024 * 1024 + 5);
    const uint64_t cut = 1536 * 1024;
    store.dropConnectionInNextPut(cut);
    MemorySource first(data, "same");
    EXPECT_EQ(store.put("\\big", first, Date(), nullptr), R::Failure);
    EXPECT_EQ(statCode(store, "\\big"), R::NotFound);
    auto part = FileSystem::linkStatus(local->accountFilesFolder() + "/big.part");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size, cut);

    MemorySource second(data, "same");
    StopObserver observer;
    ASSERT_EQ(store.put("\\big", second, Date(), &observer), R::Success);
    EXPECT_EQ(observer.resumed, cut);
    EXPECT_EQ(second.bytesRead(), data.size() - cut);
    EXPECT_EQ(storedContent(store, "\\big"), data);
}

TEST_F(FaultInjectingStoreThreadTest, HungPutEndsWhenItsObserverCancelsOrGoesOnWhenReleased) {
    ASSERT_EQ(putText(store, "\\f", "before"), R::Success);
    for (bool cancel : {true, false}) {
        store.hangNextPut();
        StopObserver observer;
        int64_t result = -1;
        std::thread uploader([&] {
            MemorySource source("after", "t");
            result = store.put("\\f", source, Date(), cancel ? &observer : nullptr);
        });
        store.waitUntilHanging();
        if (cancel)
            observer.stop = true;
        else
            store.releaseHang();
        uploader.join();
        EXPECT_EQ(result, cancel ? R::Cancelled : R::Success);
        EXPECT_EQ(storedContent(store, "\\f"), cancel ? "before" : "after");
    }
}

class StopAtTime : public TransferObserver {
public:
    explicit StopAtTime(Date at) : at_(at) {}
    void transferred(uint64_t, uint64_t) override {}
    bool shouldContinue() override { return Clock::shared().now() < at_; }

private:
    Date at_;
};

TEST(ThrottledStore, UploadsKeepToTheLimitAndACancelEndsTheWait) {
    TempHome home;
    test::ManualClockScope scope;
    auto clock = scope.clock;
    auto local = std::make_shared<LocalStore>(home.file("store"));
    ThrottledStore store(local, 10000);
    StoreSession session;
    ASSERT_EQ(store.logon("alice", "pw", session), ResultCode::Success);

    Date start = clock->now();
    MemorySource small(patternBytes(50000), "s");
    ASSERT_EQ(store.put("\\small", small, Date(1'600'000'000.0), nullptr), ResultCode::Success);
    // One second's allowance, then 40 000 bytes at 10 000 a second.
    EXPECT_NEAR(clock->now().timeIntervalSinceDate(start), 4.0, 0.2);
    EXPECT_EQ(itemAt(*local, "\\small").size, 50000u);

    // A file in parts would take two minutes; the cancel after two seconds is heard.
    start = clock->now();
    MemorySource big(patternBytes(LocalStore::ChunkSize + 200000), "b");
    StopAtTime observer(start.addingTimeInterval(2.0));
    EXPECT_EQ(store.put("\\big", big, Date(1'600'000'000.0), &observer), ResultCode::Cancelled);
    EXPECT_LT(clock->now().timeIntervalSinceDate(start), 2.5);
}

TEST(StoreFactoryTest, ChoosesTheBackendByURL) {
    auto local = std::dynamic_pointer_cast<LocalStore>(
        StoreFactory::makeBackend("file:///tmp/some%20store/"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->folder(), "/tmp/some store");
    EXPECT_EQ(local->describe(), "local /tmp/some store");
    EXPECT_TRUE(StoreFactory::makeBackend("file://localhost/tmp/x"));
    // Only a limit puts the pacing in between: the store stays itself otherwise.
    EXPECT_TRUE(std::dynamic_pointer_cast<ThrottledStore>(StoreFactory::makeBackend("file:///tmp/x", {}, 1024)));

    SystemLog::startCapture();
    for (const char* url : {"file://server/share", "file:relative", "file:///tmp/x?y=1", "ftp://h/x", "",
                            "webdav://user:hunter2@host/dav", "webdavs:///dav"})
        EXPECT_FALSE(StoreFactory::makeBackend(url)) << url;
    EXPECT_TRUE(SystemLog::capturedContains("webdav://***@host/dav"));
    EXPECT_FALSE(SystemLog::capturedContains("hunter2"));
    SystemLog::stopCapture();
}

} // namespace cirrovault::test
