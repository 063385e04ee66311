#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "common/FileModes.h"
#include "common/TempHome.h"
#include "platform/os/ResultCodes.h"
#include "platform/os/FileSystem.h"
#include "platform/os/SystemLog.h"
#include "platform/store/StoreFactory.h"
#include "platform/store/StoreTestSupport.h"
#include "platform/store/local/LocalStore.h"

namespace cirrovault::test {

namespace R = ResultCode;

namespace {

class LocalStoreTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(store.logon("alice", "pw", session), R::Success); }
    std::string filesFolder() const {
        return home.file("store/accounts/" + session.customerID + "/files");
    }

    TempHome home;
    LocalStore store{home.file("store")};
    StoreSession session;
};

std::vector<std::string> names(StoreBackend& store, const std::string& folder) {
    std::vector<StoreItem> items;
    EXPECT_EQ(store.list(folder, items), R::Success);
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.name);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(LocalStoreTest, BackupIsPlainFilesUnderTheAccountFolder) {
    EXPECT_TRUE(std::regex_match(session.customerID, std::regex("c[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match(session.sessionID, std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(FileSystem::isRegularFile(home.file("store/store.db")));
    EXPECT_EQ(store.accountFilesFolder(), filesFolder());

    ASSERT_EQ(store.makeFolder("\\Docs", "d", "D"), R::Success);
    MemorySource source("plain bytes", "t");
    const Date when(1'650'000'000.25);
    ASSERT_EQ(store.put("\\Docs\\a b.txt", source, when, nullptr), R::Success);

    const std::string local = filesFolder() + "/Docs/a b.txt";
    EXPECT_EQ(FileSystem::readFile(local).value_or(""), "plain bytes");
    auto status = FileSystem::linkStatus(local);
    ASSERT_TRUE(status);
    EXPECT_NEAR(status->modifyTime.timeIntervalSince1970(), 1'650'000'000.25, 1e-6);
    EXPECT_EQ(FileSystem::listDirectory(filesFolder() + "/Docs")->size(), 1u); // no .part left
    EXPECT_EQ(store.flush(), R::Success);
}

TEST_F(LocalStoreTest, OnlyUnfinishedUploadsAreHidden) {
    ASSERT_EQ(store.makeFolder("\\F", "", ""), R::Success);
    const std::string data = patternBytes(3 * 1024 * 1024);
    MemorySource source(data, "t");
    StopObserver stop(1);
    ASSERT_EQ(store.put("\\F\\x", source, Date(), &stop), R::Cancelled);
    EXPECT_TRUE(FileSystem::isRegularFile(filesFolder() + "/F/x.part"));

    // A user's own file that merely ends in ".part" is an ordinary file.
    MemorySource own("mine", "u");
    ASSERT_EQ(store.put("\\F\\y.part", own, Date(), nullptr), R::Success);
    EXPECT_EQ(names(store, "\\F"), std::vector<std::string>{"y.part"});
    StoreItem item;
    ASSERT_EQ(store.stat("\\F", item), R::Success);
    EXPECT_EQ(item.fileCount, 1);
    EXPECT_EQ(item.size, 4u);
    EXPECT_EQ(store.stat("\\F\\x.part", item), R::NotFound);
    EXPECT_EQ(store.remove("\\F\\x.part"), R::NotFound);

    // Its name is taken, so "y" cannot have an upload part beside it.
    MemorySource y("why", "v");
    EXPECT_EQ(store.put("\\F\\y", y, Date(), nullptr), R::AlreadyExists);
    EXPECT_EQ(storedContent(store, "\\F\\y.part"), "mine");

    // Copies of the folder leave the unfinished upload behind; moves take it along.
    ASSERT_EQ(store.copy("\\F", "\\G"), R::Success);
    EXPECT_FALSE(FileSystem::exists(filesFolder() + "/G/x.part"));
    EXPECT_EQ(names(store, "\\G"), std::vector<std::string>{"y.part"});
    ASSERT_EQ(store.move("\\F", "\\H"), R::Success);
    EXPECT_EQ(names(store, "\\H"), std::vector<std::string>{"y.part"});
    MemorySource resumed(data, "t");
    StopObserver observer;
    ASSERT_EQ(store.put("\\H\\x", resumed, Date(), &observer), R::Success);
    EXPECT_GT(observer.resumed, 0u);
    EXPECT_EQ(storedContent(store, "\\H\\x"), data);
}

TEST_F(LocalStoreTest, QuotaDefaultsToTheDiskAndCanBeSet) {
    StoreQuota quota;
    ASSERT_EQ(store.quota(quota), R::Success);
    auto available = FileSystem::availableSpace(filesFolder());
    ASSERT_TRUE(available);
    // The disk is shared with others; its free space only roughly stays still.
    EXPECT_NEAR(static_cast<double>(quota.maxSpace), static_cast<double>(*available), 512e6);

    ASSERT_EQ(store.setQuota(100), R::Success);
    ASSERT_EQ(store.quota(quota), R::Success);
    EXPECT_EQ(quota.maxSpace, 100);
    LocalStore other(home.file("store")); // the quota is the account's, not the object's
    StoreSession s;
    ASSERT_EQ(other.logon("alice", "pw", s), R::Success);
    ASSERT_EQ(other.quota(quota), R::Success);
    EXPECT_EQ(quota.maxSpace, 100);

    EXPECT_EQ(store.setQuota(-7), R::BadRequest);
    ASSERT_EQ(store.setQuota(LocalStore::DiskQuota), R::Success);
    ASSERT_EQ(store.quota(quota), R::Success);
    EXPECT_GT(quota.maxSpace, 100);
    store.logoff();
    EXPECT_EQ(store.setQuota(5), R::NotLoggedOn);
}

TEST_F(LocalStoreTest, FolderRecordsOfATreeStayWithThatTree) {
    // Names that sort right beside "A\" must not be taken for what lies inside it.
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"\\A", "a"},        {"\\A\\Deep", "deep"}, {"\\A b", "space"},
        {"\\AB", "letter"},   {"\\A]", "bracket"},    {"\\A[", "open"}};
    for (const auto& [path, description] : folders)
        ASSERT_EQ(store.makeFolder(path, description, ""), R::Success) << path;
    auto described = [&](const std::string& folder) {
        std::vector<StoreItem> items;
        EXPECT_EQ(store.list(folder, items), R::Success);
        std::map<std::string, std::string> out;
        for (const auto& item : items)
            out[item.name] = item.description;
        return out;
    };
    using Described = std::map<std::string, std::string>;
    const Described neighbours = {{"A b", "space"}, {"AB", "letter"}, {"A]", "bracket"}, {"A[", "open"}};
    Described top = neighbours;
    top["A"] = "a";
    EXPECT_EQ(described("\\"), top);
    EXPECT_EQ(described("\\A"), (Described{{"Deep", "deep"}}));

    ASSERT_EQ(store.move("\\A", "\\Z"), R::Success);
    top.erase("A");
    top["Z"] = "a";
    EXPECT_EQ(described("\\"), top);
    EXPECT_EQ(described("\\Z"), (Described{{"Deep", "deep"}}));
    ASSERT_EQ(store.remove("\\Z"), R::Success);
    ASSERT_EQ(store.makeFolder("\\Z", "", ""), R::Success);
    ASSERT_EQ(store.makeFolder("\\Z\\Deep", "", ""), R::Success);
    EXPECT_EQ(described("\\Z"), (Described{{"Deep", ""}}));
    top["Z"] = "";
    EXPECT_EQ(described("\\"), top);
}

// The store holds every backed-up file and the password hash: nothing of it is open to
// other users, whatever the umask of the process that made it.
TEST(LocalStoreModesTest, NothingIsOpenToOthersWhateverTheUmask) {
    TempHome home;
    UmaskScope open(0);
    LocalStore store(home.file("store"));
    StoreSession session;
    ASSERT_EQ(store.logon("alice", "pw", session), R::Success);
    ASSERT_EQ(store.makeFolder("\\Docs", "d", "D"), R::Success);
    MemorySource source("private bytes", "t");
    ASSERT_EQ(store.put("\\Docs\\a.txt", source, Date(1'650'000'000.0), nullptr), R::Success);
    ASSERT_EQ(store.copy("\\Docs", "\\Copy"), R::Success);
    EXPECT_EQ(store.flush(), R::Success);
    ASSERT_TRUE(FileSystem::isRegularFile(home.file("store/accounts/" + session.customerID + "/files/Copy/a.txt")));
    EXPECT_EQ(openToOthers(home.file("store")), std::vector<std::string>{});
}

TEST(LocalStoreModesTest, AStoreOpenToOthersIsClosedAtLogon) {
    TempHome home;
    {
        LocalStore store(home.file("store"));
        StoreSession session;
        ASSERT_EQ(store.logon("alice", "pw", session), R::Success);
    }
    // As an earlier version left it.
    ASSERT_TRUE(FileSystem::setPermissions(home.file("store"), 0755));
    ASSERT_TRUE(FileSystem::setPermissions(home.file("store/store.db"), 0644));
    LocalStore store(home.file("store"));
    StoreSession session;
    ASSERT_EQ(store.logon("alice", "pw", session), R::Success);
    EXPECT_EQ(permissionsOf(home.file("store")), 0700u);
    EXPECT_EQ(permissionsOf(home.file("store/store.db")), 0600u);
}

TEST(LocalStoreDamageTest, UnreadableDatabaseRefusesLogon) {
    TempHome home;
    ASSERT_TRUE(FileSystem::createDirectories(home.file("store")));
    ASSERT_TRUE(
        FileSystem::writeFileAtomically(home.file("store/store.db"), std::string(8192, 'x')));
    SystemLog::startCapture();
    LocalStore store(home.file("store"));
    StoreSession session;
    EXPECT_EQ(store.logon("alice", "pw", session), R::StoreDamaged);
    EXPECT_TRUE(SystemLog::capturedContains("is no database"));
    SystemLog::stopCapture();
    StoreItem item;
    EXPECT_EQ(store.stat("\\", item), R::NotLoggedOn);
    EXPECT_EQ(store.logon("", "pw", session), R::EmptyName);
}

// A lost database never turns an account with files into a new, empty one; repair brings
// back the same account (customer ID, password, task list) from its folder.
TEST(LocalStoreDamageTest, LostRecordsAreRefusedAndRepairedFromTheAccountFolders) {
    TempHome home;
    const std::string folder = home.file("store");
    StoreSession alice, bob;
    {
        LocalStore store(folder);
        ASSERT_EQ(store.logon("alice", "pw", alice), R::Success);
        ASSERT_EQ(store.writeTaskList("<tasks of alice/>", ""), R::Success);
        MemorySource source("kept", "t");
        ASSERT_EQ(store.put("\\a.txt", source, Date(1'650'000'000.0), nullptr), R::Success);
        ASSERT_EQ(store.logon("bob", "pw2", bob), R::Success);
    }
    // Bob's account was kept by an older version, which made no copy of its owner.
    ASSERT_TRUE(FileSystem::removeItem(folder + "/accounts/" + bob.customerID + "/account"));
    ASSERT_TRUE(FileSystem::writeFileAtomically(folder + "/store.db", ""));

    StoreSession session;
    {
        LocalStore store(folder);
        EXPECT_EQ(store.logon("alice", "pw", session), R::StoreDamaged);
        EXPECT_EQ(store.logon("carol", "pw", session), R::StoreDamaged);
    }
    EXPECT_EQ(FileSystem::readFile(folder + "/store.db").value_or("<none>"), "");

    std::vector<std::string> report;
    int asked = 0;
    auto password = [&]() -> std::optional<std::string> {
        ++asked;
        return "new pw";
    };
    EXPECT_EQ(LocalStore::repair(folder, "bob", password, report), R::Success);
    EXPECT_EQ(asked, 1);
    LocalStore store(folder);
    ASSERT_EQ(store.logon("alice", "pw", session), R::Success);
    EXPECT_EQ(session.customerID, alice.customerID);
    std::string document, version;
    ASSERT_EQ(store.readTaskList(document, version), R::Success);
    EXPECT_EQ(document, "<tasks of alice/>");
    EXPECT_EQ(storedContent(store, "\\a.txt"), "kept");
    EXPECT_EQ(store.logon("bob", "pw2", session), R::WrongPassword);
    ASSERT_EQ(store.logon("bob", "new pw", session), R::Success);
    EXPECT_EQ(session.customerID, bob.customerID);

    // A healthy store has nothing to repair and keeps its database.
    auto before = FileSystem::listDirectory(folder);
    EXPECT_EQ(LocalStore::repair(folder, "", password, report), R::Success);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(FileSystem::listDirectory(folder), before);
}

// Holds a put in the middle of its transfer until released.
class GateObserver : public TransferObserver {
public:
    void transferred(uint64_t, uint64_t) override {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool shouldContinue() override { return true; }

    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;  // guarded by mutex
    bool released = false; // guarded by mutex
};

TEST(LocalStoreThreadTest, OnlyOneUploadWritesAFileAtATime) {
    TempHome home;
    LocalStore first(home.file("store"));
    LocalStore second(home.file("store"));
    StoreSession session;
    ASSERT_EQ(first.logon("alice", "pw", session), R::Success);
    ASSERT_EQ(second.logon("alice", "pw", session), R::Success);

    const std::string data = patternBytes(3 * 1024 * 1024);
    GateObserver gate;
    int64_t firstResult = -1;
    std::thread writer([&] {
        MemorySource source(data, "t");
        firstResult = first.put("\\f", source, Date(), &gate);
    });
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.reached; });
    }
    MemorySource other("other", "o");
    EXPECT_EQ(second.put("\\f", other, Date(), nullptr), R::Conflict);
    {
        std::lock_guard lock(gate.mutex);
        gate.released = true;
    }
    gate.changed.notify_all();
    writer.join();
    EXPECT_EQ(firstResult, R::Success);
    EXPECT_EQ(storedContent(second, "\\f"), data);
}

// Transfers run side by side through one store object: small files take the unnamed-file
// way, large ones a part file; each keeps its own bytes and mode.
TEST(LocalStoreThreadTest, SeveralUploadsAtOnceThroughOneStore) {
    TempHome home;
    LocalStore store(home.file("store"));
    StoreSession session;
    ASSERT_EQ(store.logon("alice", "pw", session), R::Success);
    ASSERT_EQ(store.makeFolder("\\d", "", ""), R::Success);
    constexpr int Threads = 4;
    constexpr int Files = 12;
    auto pathOf = [](int thread, int i) {
        return "\\d\\" + std::string(i % 2 ? "f" : "g") + std::to_string(thread * 100 + i);
    };
    auto contentOf = [](int thread, int i) {
        size_t size = i % 4 == 3 ? LocalStore::ChunkSize + 5 : static_cast<size_t>(100 + i);
        return std::to_string(thread * 100 + i) + patternBytes(size);
    };
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < Files; ++i) {
                MemorySource source(contentOf(t, i), "tag");
                source.setMode(0100600 | static_cast<uint32_t>(i));
                if (store.put(pathOf(t, i), source, Date(), nullptr) != R::Success)
                    ++failures;
                StoreQuota quota;
                if (i % 5 == 0 && store.quota(quota) != R::Success)
                    ++failures;
            }
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(names(store, "\\d").size(), static_cast<size_t>(Threads * Files));
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Files; ++i) {
            StoreItem item;
            ASSERT_EQ(store.stat(pathOf(t, i), item), R::Success);
            EXPECT_EQ(item.mode, 0100600u | static_cast<uint32_t>(i)) << pathOf(t, i);
            EXPECT_EQ(storedContent(store, pathOf(t, i)), contentOf(t, i)) << pathOf(t, i);
        }
}

TEST(StoreFactoryTest, ChoosesTheBackendByURL) {
    auto local = std::dynamic_pointer_cast<LocalStore>(
        StoreFactory::makeBackend("file:///tmp/some%20store/"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->folder(), "/tmp/some store");
    EXPECT_EQ(local->describe(), "local /tmp/some store");
    EXPECT_TRUE(StoreFactory::makeBackend("file://localhost/tmp/x"));

    SystemLog::startCapture();
    for (const char* url :
         {"file://server/share", "file:relative", "file:///tmp/x?y=1", "ftp://h/x", "",
          "webdav://user:hunter2@host/dav", "webdavs:///dav"}) {
        EXPECT_FALSE(StoreFactory::makeBackend(url)) << url;
    }
    EXPECT_TRUE(SystemLog::capturedContains("webdav://***@host/dav"));
    EXPECT_FALSE(SystemLog::capturedContains("hunter2"));
    SystemLog::stopCapture();
}

// Folder figures are remembered per folder and trusted while the folder's times stand
// still; changes from another store object on the same folder must still show.
TEST_F(LocalStoreTest, FolderFiguresFollowChangesFromAnotherStoreObject) {
    for (const char* folder : {"\\A", "\\A\\B", "\\A\\B\\C", "\\D"})
        ASSERT_EQ(store.makeFolder(folder, "", ""), R::Success);
    MemorySource one("12345", "t1");
    ASSERT_EQ(store.put("\\A\\B\\C\\one", one, Date(), nullptr), R::Success);
    // Long settled: times a minute old are trusted by later readings.
    const Date past = Date::now().addingTimeInterval(-60);
    for (const char* folder : {"", "/A", "/A/B", "/A/B/C", "/D"})
        ASSERT_TRUE(FileSystem::setModifyTime(filesFolder() + folder, past));
    StoreItem item;
    ASSERT_EQ(store.stat("\\", item), R::Success);
    EXPECT_EQ(item.size, 5u);
    EXPECT_EQ(item.fileCount, 1);

    LocalStore other{home.file("store")};
    StoreSession otherSession;
    ASSERT_EQ(other.logon("alice", "pw", otherSession), R::Success);
    MemorySource two("abc", "t2");
    ASSERT_EQ(other.put("\\A\\B\\C\\two", two, Date(), nullptr), R::Success);
    MemorySource longer("1234567", "t3");
    ASSERT_EQ(other.put("\\A\\B\\C\\one", longer, Date(), nullptr), R::Success); // replaced
    ASSERT_EQ(store.stat("\\", item), R::Success);
    EXPECT_EQ(item.size, 10u);
    EXPECT_EQ(item.fileCount, 2);

    ASSERT_EQ(other.move("\\A\\B\\C", "\\D\\C"), R::Success);
    std::vector<StoreItem> items;
    ASSERT_EQ(store.list("\\", items), R::Success);
    for (const auto& entry : items) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.size, entry.name == "D" ? 10u : 0u);
        EXPECT_EQ(entry.fileCount, entry.name == "D" ? 2 : 0);
    }
    ASSERT_EQ(other.copy("\\D\\C", "\\A\\C2"), R::Success);
    ASSERT_EQ(other.remove("\\D\\C\\two"), R::Success);
    ASSERT_EQ(store.stat("\\A", item), R::Success);
    EXPECT_EQ(item.size, 10u);
    ASSERT_EQ(store.stat("\\", item), R::Success);
    EXPECT_EQ(item.size, 17u);
    EXPECT_EQ(item.fileCount, 3);
}

} // namespace cirrovault::test
