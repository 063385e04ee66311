#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <tuple>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "RunLock.h"
#include "common/FileModes.h"
#include "common/TempHome.h"
#include "common/WebDavTestServer.h"
#include "platform/os/FileSystem.h"

namespace cirrovault::test {
namespace {

using Clock = std::chrono::steady_clock;
using Result = CliRunner::Result;

// The files below folder (not the folders) whose path holds part.
std::vector<std::string> filesBelow(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& name : FileSystem::listDirectory(folder).value_or(std::vector<std::string>{})) {
        std::string path = folder + "/" + name;
        auto below = FileSystem::isDirectory(path) ? filesBelow(path, part) : std::vector<std::string>{path};
        std::copy_if(below.begin(), below.end(), std::back_inserter(found),
                     [&](const std::string& file) { return file.find(part) != std::string::npos; });
    }
    return found;
}

// Waits (bounded) for a started process to print marker after its first `from` bytes.
bool waitForOutput(const CliRunner& cli, const std::string& marker, int seconds, size_t from = 0) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (cli.outputSoFar().find(marker, from) == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return cli.outputSoFar().find(marker, from) != std::string::npos;
}

// Incompressible files, each far slower to store than a signal is to arrive.
void writeBigFiles(const std::string& folder, int count, uint32_t seed) {
    FileSystem::createDirectories(folder);
    std::string block(32 << 20, '\0');
    for (auto& c : block)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(FileSystem::writeFileAtomically(folder + "/part" + std::to_string(i) + ".bin",
                                                    std::to_string(i) + block));
}

// What a tree holds, item by item: type, permission bits, link target, time, bytes.
std::map<std::string, std::string> inventory(const std::string& top, const std::string& relative = "") {
    std::map<std::string, std::string> items;
    auto entries = FileSystem::listDirectoryWithStatus(top + relative);
    if (!entries)
        items[relative] = "<unreadable>";
    for (const auto& entry : entries.value_or(std::vector<FileSystem::Entry>{})) {
        std::string path = relative + "/" + entry.name, &line = items[path];
        const FileStatus status = entry.status.value_or(FileStatus{});
        char time[32], mode[8], target[512] = {};
        std::snprintf(time, sizeof time, "%.3f", status.modifyTime.timeIntervalSince1970());
        std::snprintf(mode, sizeof mode, "%04o", status.mode & 07777);
        if (status.type == FileType::Directory) {
            line = "folder"; // folders keep no mode or time of their own on the service
            items.merge(inventory(top, path));
        } else if (status.type == FileType::SymbolicLink) {
            ssize_t n = ::readlink((top + path).c_str(), target, sizeof target - 1);
            line = "link -> " + std::string(target, n < 0 ? 0 : static_cast<size_t>(n)) + " " + time;
        } else if (status.type == FileType::Other) {
            line = "special"; // never opened: a FIFO would wait for a writer
        } else {
            line = std::string("file ") + mode + " " + time + " " + FileSystem::readFile(top + path).value_or("<unreadable>");
        }
    }
    return items;
}

// A file with its mode and time, written in place: a 250-byte name has no room for more.
void place(const std::string& path, const std::string& text, mode_t mode, double time) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_TRUE(FileSystem::setModifyTime(path, Date(time))) << path;
}

void placeLink(const std::string& target, const std::string& path, double time) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        cli.setEnv("CIRROVAULT_PASSWORD=correct horse");
        write("Documents/a.txt", "first text of a\n");
        write("Documents/letters/b.txt", std::string(200000, 'b'));
    }

    void write(const std::string& relative, const std::string& content) {
        FileSystem::createDirectories(home.file(relative).substr(0, home.file(relative).rfind('/')));
        ASSERT_TRUE(FileSystem::writeFileAtomically(home.file(relative), content));
    }
    std::string read(const std::string& relative) { return FileSystem::readFile(home.file(relative)).value_or("<none>"); }

    Result run(std::vector<std::string> args, CliRunner* runner = nullptr) {
        args.insert(args.begin(), service.begin(), service.end());
        args.insert(args.begin(), {"--user", "alice"});
        return (runner ? *runner : cli).run(args);
    }
    Result ok(std::vector<std::string> args, CliRunner* runner = nullptr) {
        auto result = run(std::move(args), runner);
        EXPECT_EQ(result.code, 0) << result.out << result.err;
        return result;
    }
    // A run that must end with code, its error output holding says.
    Result fails(std::vector<std::string> args, int code, const std::string& says = "", CliRunner* runner = nullptr) {
        auto result = run(std::move(args), runner);
        EXPECT_EQ(result.code, code) << result.out << result.err;
        has(result.err, {says});
        return result;
    }
    nlohmann::json json(std::vector<std::string> args) {
        args.insert(args.begin(), "--json");
        return nlohmann::json::parse(run(std::move(args)).out, nullptr, false);
    }
    // A second command line on the same account, with its own output files.
    std::unique_ptr<CliRunner> another(const std::string& name) {
        auto other = std::make_unique<CliRunner>(home.file("scratch/" + name));
        other->setEnv("CIRROVAULT_PASSWORD=correct horse");
        return other;
    }
    pid_t startDaemon() {
        pid_t daemon = cli.start({"--user", "alice", "daemon", "--now"});
        EXPECT_TRUE(waitForOutput(cli, "scheduler running", 20)) << cli.outputSoFar();
        return daemon;
    }

    // The task's files as the local store keeps them, as "path=size".
    std::vector<std::string> storeFiles() {
        std::vector<std::string> found;
        for (const auto& path : filesBelow(home.dataHome() + "/cirrovault/store", "/files/"))
            found.push_back(path + "=" + std::to_string(FileSystem::status(path)->size));
        return found;
    }
    void checkNamesDamage(const std::string& storeRoot);
    void checkHomeComesBackOnANewComputer();

    TempHome home;
    CliRunner cli{home.file("scratch")};
    std::vector<std::string> service; // "--service URL" for every run; empty: the local store
};

TEST_F(CliEndToEnd, TaskLifeFromLogonThroughEditsToDelete) {
    auto logon = ok({"logon"});
    // Kept for later commands, readable by the owner only, and never printed.
    EXPECT_EQ(permissionsOf(home.configHome() + "/cirrovault/passwords.plist"), 0600u);
    EXPECT_EQ(logon.out.find("correct horse"), std::string::npos);
    EXPECT_EQ(logon.err.find("plain HTTP"), std::string::npos); // a local store has no network

    auto made = ok({"--json", "task", "new", "Docs", "--source", home.file("Documents"), "--exclude-ext", "*.tmp"});
    has(made.out, {"\"firstRun\":\"succeeded\"", "\"filesSent\":2"});

    write("Documents/a.txt", "second text of a, longer\n");
    // The next run follows at once: its change must show in the time, too.
    FileSystem::setModifyTime(home.file("Documents/a.txt"), Date::now().addingTimeInterval(60));
    write("Documents/skip.tmp", "left out");
    has(ok({"backup", "Docs", "--dry-run"}).out,
        {"would send  " + home.file("Documents/a.txt"), "would send 1 new or changed file ("});
    has(ok({"backup", "Docs"}).out, {": 1 new or changed file,"});
    has(ok({"--json", "versions", "Docs", home.file("Documents/a.txt")}).out, {"\"version\":0", "\"size\":16"});

    ok({"restore", "Docs", "--to", home.file("restored")});
    EXPECT_EQ(read("restored/Documents/a.txt"), "second text of a, longer\n");
    EXPECT_EQ(read("restored/Documents/letters/b.txt"), std::string(200000, 'b'));
    EXPECT_FALSE(FileSystem::exists(home.file("restored/Documents/skip.tmp")));
    ok({"restore", "Docs", "Documents/a.txt", "--version", "0", "--to", home.file("older")});
    EXPECT_EQ(read("older/Documents/a.txt"), "first text of a\n");

    // An existing file is kept unless asked, which is no failure; a dry run writes nothing.
    write("restored/Documents/a.txt", "mine");
    FileSystem::removeItem(home.file("restored/Documents/letters/b.txt"));
    has(ok({"restore", "Docs", "--to", home.file("restored"), "--dry-run"}).out,
        {"would keep     " + home.file("restored/Documents/a.txt"),
         "would restore  " + home.file("restored/Documents/letters/b.txt")});
    EXPECT_FALSE(FileSystem::exists(home.file("restored/Documents/letters/b.txt")));
    has(ok({"restore", "Docs", "--to", home.file("restored")}).out,
        {"Restored 1 file (195 KB) into " + home.file("restored") + "; kept 1; failed 0.", "--overwrite"});
    EXPECT_EQ(read("restored/Documents/a.txt"), "mine");
    ok({"restore", "Docs", "Documents/a.txt", "--to", home.file("restored"), "--overwrite"});
    EXPECT_EQ(read("restored/Documents/a.txt"), "second text of a, longer\n");

    auto log = ok({"log"}).out;
    EXPECT_NE(log.find("Docs: Backup started", log.find("Docs: Backup started") + 1), std::string::npos) << log;

    // A second change, a second version. The edited task stays so, and a deleted version is gone.
    write("Documents/a.txt", "third\n");
    FileSystem::setModifyTime(home.file("Documents/a.txt"), Date::now().addingTimeInterval(120));
    ok({"backup", "Docs"});
    ok({"task", "edit", "Docs", "--rename", "Papers", "--schedule", "daily", "--time", "03:15", "--exclude-folder",
        "letters", "--description", "my papers"});
    has(ok({"--json", "task", "show", "Papers"}).out,
        {"\"scheduleText\":\"daily at 03:15\"", "\"excludeFolders\":[\"letters\"]", "\"description\":\"my papers\""});
    fails({"task", "show", "Docs"}, 2);
    fails({"task", "edit", "Papers", "--remove-source", home.file("Documents")}, 2, "at least one source");
    has(run({"--json", "versions", "Papers", "Documents/a.txt"}).out, {"\"version\":0", "\"version\":1"});
    ok({"versions", "delete", "Papers", "Documents/a.txt", "--version", "0"});
    fails({"versions", "delete", "Papers", "Documents/a.txt", "--version", "0"}, 2);
    auto after = run({"--json", "versions", "Papers", "Documents/a.txt"});
    EXPECT_EQ(after.out.find("\"version\":0"), std::string::npos) << after.out;
    ok({"restore", "Papers", "Documents/a.txt", "--version", "1", "--to", home.file("v1")});
    EXPECT_EQ(read("v1/Documents/a.txt"), "second text of a, longer\n");

    ok({"task", "delete", "Papers"});
    has(run({"--json", "task", "list"}).out, {"\"tasks\":[]"});
    EXPECT_TRUE(storeFiles().empty());
}

// A home folder restored on a new computer (a second, empty HOME on the same store) comes
// back as it was: dotfiles, links, modes, times and names the service refuses.
void CliEndToEnd::checkHomeComesBackOnANewComputer() {
    // 250 bytes: the stored name and its ".part" must fit the file-system name limit.
    const std::string longName = std::string(246, 'n') + ".txt";
    // Encoded, 90 colons take 270 bytes: more than any name may have. It is left out, and said.
    const std::string tooLong = std::string(90, ':');
    // The first computer's HOME is the tree itself, so its ~/.cache is the desktop's.
    const std::string tree = home.file("first/alice"), vault = home.file("first/vault");
    for (const char* folder : {"/.config/app", "/.ssh", "/bin", "/Notes", "/.cache/thumbnails"})
        FileSystem::createDirectories(tree + folder);
    FileSystem::createDirectories(vault);
    double t = 1'600'000'000;
    place(tree + "/.bashrc", "export EDITOR=vi\n", 0644, t + 1);
    place(tree + "/.config/app/settings.ini", "[a]\nb=c\n", 0644, t + 2);
    place(tree + "/.ssh/id_ed25519", "PRIVATE KEY\n", 0600, t + 3);
    place(tree + "/bin/tool", "#!/bin/sh\necho hi\n", 0755, t + 4);
    place(tree + "/Notes/Notes 10:30.txt", "meeting\n", 0640, t + 5);
    place(tree + "/Notes/what?.txt", "?\n", 0644, t + 6);
    place(tree + "/Notes/star*.txt", "*\n", 0644, t + 7);
    place(tree + "/Notes/back\\slash %3A.txt", "\\\n", 0644, t + 8);
    place(tree + "/Notes/" + longName, "long\n", 0644, t + 9);
    place(tree + "/Notes/" + tooLong, "cannot go\n", 0644, t + 10);
    place(tree + "/.cache/thumbnails/x.png", "disposable", 0644, t + 11);
    placeLink(".bashrc", tree + "/link-to-file", t + 12);
    placeLink("bin", tree + "/link-to-folder", t + 13);
    placeLink("/nowhere/at/all", tree + "/dangling", t + 14);
    ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);
    place(vault + "/diary 10:30.txt", "dear diary\n", 0600, t + 15);
    placeLink("diary 10:30.txt", vault + "/latest", t + 16);
    cli.setEnv("HOME=" + tree);
    cli.setEnv("CIRROVAULT_PASSPHRASE=a long pass phrase");

    // Nothing is left out silently: the one name the service cannot take is named.
    has(ok({"task", "new", "Home", "--source", tree}).out, {"left out: " + tree + "/Notes/" + tooLong});
    has(run({"log"}).out, {tooLong});
    ok({"task", "new", "Secret", "--source", vault, "--encrypt"});
    // A changed file keeps its older version under its encoded name.
    place(tree + "/Notes/Notes 10:30.txt", "meeting moved\n", 0640, 1'600'000'100);
    ok({"backup", "Home"});
    has(run({"task", "show", "Home"}).out, {tree + "/.cache"});

    // The new computer knows nothing but the account. The pass phrase comes by file or
    // environment, the file first, and is kept only when asked.
    auto second = another("second");
    const std::string newHome = home.file("second/home"), into = newHome + "/restored";
    const std::string phrase = home.file("second/phrase.txt"), kept = "second/config/cirrovault/passwords.plist";
    FileSystem::createDirectories(newHome);
    for (const std::string& entry : {"HOME=" + newHome, "XDG_DATA_HOME=" + home.file("second/data"),
                                     "XDG_CONFIG_HOME=" + home.file("second/config")})
        second->setEnv(entry);
    write("second/phrase.txt", "a long pass phrase\n");
    has(ok({"--json", "versions", "Home", "alice/Notes/Notes 10:30.txt"}, second.get()).out, {"\"version\":0"});
    ok({"restore", "Home", "--to", into}, second.get());
    fails({"restore", "Secret", "--to", into}, 3, "CIRROVAULT_PASSPHRASE", second.get());
    second->setEnv("CIRROVAULT_PASSPHRASE=open says me");
    fails({"restore", "Secret", "--to", into}, 3, "does not open the files of \"Secret\"", second.get());
    EXPECT_FALSE(FileSystem::exists(into + "/vault"));
    ok({"restore", "Secret", "--to", into, "--passphrase-file", phrase}, second.get());
    EXPECT_EQ(read(kept).find("a long pass phrase"), std::string::npos);

    auto before = inventory(tree);
    auto after = inventory(into + "/alice");
    // What the desktop discards, FIFOs and the name no service can hold stay behind.
    for (const std::string& gone :
         std::vector<std::string>{"/.cache", "/.cache/thumbnails", "/.cache/thumbnails/x.png", "/pipe", "/Notes/" + tooLong}) {
        EXPECT_EQ(after.count(gone), 0u) << gone;
        before.erase(gone);
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(inventory(into + "/vault"), inventory(vault));
    EXPECT_EQ(after["/.ssh/id_ed25519"].substr(0, 9), "file 0600");

    // The first computer's task runs here only once moved; a wrong phrase moves nothing.
    ok({"restore", "Secret", "--to", home.file("second/again"), "--keep-passphrase", "--passphrase-file", phrase},
       second.get());
    has(read(kept), {"a long pass phrase"});
    write("second/home/vault/here.txt", "written on the new computer");
    fails({"task", "migrate", "Secret", "--to", newHome}, 3, "", second.get());
    fails({"backup", "Secret"}, 2, "task migrate", second.get());
    second->setEnv("CIRROVAULT_PASSPHRASE=");
    has(ok({"task", "migrate", "Secret", "--to", newHome}, second.get()).out, {newHome + "/vault"});
    ok({"backup", "Secret"}, second.get());
    ok({"check", "Secret", "--read-data"}, second.get());
    ok({"restore", "Secret", "vault/here.txt", "--to", home.file("second/back")}, second.get());
    EXPECT_EQ(read("second/back/vault/here.txt"), "written on the new computer");
}

TEST_F(CliEndToEnd, SettingsExclusionsAndUploadLimitThenEveryCommandInPlainTextAndJsonUnderAnOpenUmask) {
    UmaskScope open(0); // the commands' own files stay the user's alone
    ok({"logon"});
    auto set = ok({"options", "SMTPURL=smtps://mailer:s3cret@mail.example.org:465", "SMTPFrom=backup@example.org",
                   "ReportEmail=me@example.org", "LimitUpload=512"});
    // The password typed into the URL is kept with the secrets, never listed.
    EXPECT_EQ(set.out.find("s3cret"), std::string::npos) << set.out;
    has(set.out, {"smtps://mailer@mail.example.org:465 "});
    EXPECT_EQ(read("config/cirrovault/settings.plist").find("s3cret"), std::string::npos);
    has(read("config/cirrovault/passwords.plist"), {"s3cret"});
    nlohmann::json doc = json({"options"});
    EXPECT_EQ(doc["settings"]["SMTPPassword"].dump() + doc["settings"]["LimitUpload"].dump() +
                  doc["settings"]["SMTPFrom"].dump() + doc["options"]["ReportEmail"].dump(),
              R"(true"512""backup@example.org""me@example.org")");
    for (std::string bad : {"SMTPURL=http://mail.example.org", "SMTPFrom=not an address", "LimitUpload=fast",
                            "DesktopNotifications=maybe", "SMTPPassword=-", "Nope=1"})
        fails({"options", bad}, 2);
    // One bad value and nothing of the command is written.
    fails({"options", "SMTPFrom=other@example.org", "ReportWhenError=yes", "LimitUpload=fast"}, 2);
    EXPECT_EQ(read("config/cirrovault/settings.plist").find("other@example.org"), std::string::npos);
    // An empty value unsets: the default holds again.
    ok({"options", "SMTPPassword=", "SMTPURL=", "LimitUpload="});
    doc = json({"options"});
    EXPECT_EQ(doc["settings"]["SMTPPassword"].dump() + doc["settings"]["SMTPURL"].dump(), "falsenull");
    EXPECT_EQ(read("config/cirrovault/passwords.plist").find("s3cret"), std::string::npos);

    write("excludes.txt", "# editor leftovers\n*.tmp\n\n  *.bak  \nletters/\r\n");
    ok({"task", "new", "Docs", "--source", home.file("Documents"), "--schedule", "daily", "--exclude-from",
        home.file("excludes.txt")});
    auto exclusions = [&] {
        nlohmann::json shown = json({"task", "show", "Docs"});
        return shown["task"]["excludeExtensions"].dump() + shown["task"]["excludeFolders"].dump();
    };
    EXPECT_EQ(exclusions(), R"(["*.tmp","*.bak"]["letters"])");
    // Named ones are added or dropped; the others stay.
    ok({"task", "edit", "Docs", "--no-exclude-ext", "*.bak", "--exclude-ext", "*.swp", "--exclude-ext", "*.tmp"});
    EXPECT_EQ(exclusions(), R"(["*.tmp","*.swp"]["letters"])");
    fails({"task", "edit", "Docs", "--no-exclude-folder", "cache"}, 2);
    fails({"task", "edit", "Docs", "--exclude-from", home.file("nowhere.txt")}, 2, "nowhere.txt cannot be read");
    EXPECT_EQ(exclusions(), R"(["*.tmp","*.swp"]["letters"])");

    // The limit slows the upload, never stops it; the excluded folder stays out.
    ok({"--limit-upload", "100000", "backup", "Docs"});
    std::string files = testing::PrintToString(storeFiles());
    has(files, {"/a.txt="});
    EXPECT_EQ(files.find("/b.txt="), std::string::npos) << files;
    EXPECT_EQ(openToOthers(home.dataHome() + "/cirrovault"), std::vector<std::string>{});
    EXPECT_EQ(openToOthers(home.configHome() + "/cirrovault"), std::vector<std::string>{});
    fails({"--limit-upload", "-5", "status"}, 2);

    // NO_COLOR and TERM=dumb: no escape byte; --json: one document, failures included.
    cli.setEnv("NO_COLOR=1");
    cli.setEnv("TERM=dumb");
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"task", "list"}, {"task", "show", "Docs"}, {"backup", "Docs"},
        {"versions", "Docs", home.file("Documents/a.txt")}, {"restore", "Docs", "--to", home.file("out")},
        {"log"}, {"options"}, {"check", "Docs"}, {"task", "show", "Nope"}, {"task", "list", "--bogus"},
        {"backup", "Docs", "--dry-run"}, {"service", "enable", "--write-only"},
        {"options", "SMTPFrom=backup@example.org", "LimitUpload=64"}, {"options", "LimitUpload=fast"},
        {"task", "edit", "Docs", "--exclude-ext", "*.swp"}, {"task", "edit", "Docs", "--exclude-from", "/nowhere"},
        {"--limit-upload", "64", "backup", "Docs"}, {"logoff"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(testing::PrintToString(command));
        auto human = run(command);
        EXPECT_EQ((human.out + human.err).find('\033'), std::string::npos) << human.out << human.err;
        auto scripted = run([&] { auto args = command; args.insert(args.begin(), "--json"); return args; }());
        EXPECT_EQ((scripted.out + scripted.err).find('\033'), std::string::npos);
        nlohmann::json doc = nlohmann::json::parse(scripted.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << "printed: " << scripted.out;
        EXPECT_EQ(doc.value("exitCode", 0), scripted.code) << scripted.out;
        EXPECT_TRUE(command[0] != "versions" ||
                    std::regex_match(doc.value("current", ""),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
            << scripted.out;
    }
    EXPECT_EQ(ok({"--version"}).out.rfind("cirrovault ", 0), 0u);
    EXPECT_EQ(ok({"--quiet", "task", "list"}).out, "");
}

// A flipped byte, a cut-off file, another file's bytes under a name and a lost older version
// are each named; only a whole store answers 0. storeRoot: the folder on this disk that holds
// the store's files.
void CliEndToEnd::checkNamesDamage(const std::string& storeRoot) {
    cli.setEnv("CIRROVAULT_PASSPHRASE=open sesame");
    auto edit = [&](const std::string& text, double age) {
        write("Documents/notes/n.txt", text);
        FileSystem::setModifyTime(home.file("Documents/notes/n.txt"), Date::now().addingTimeInterval(-age));
    };
    edit("first", 3000);
    ASSERT_EQ(ok({"task", "new", "Vault", "--source", home.file("Documents"), "--encrypt"}).code, 0);
    edit("second, longer", 2000);
    ok({"backup", "Vault"});
    edit("third", 1000);
    auto third = ok({"backup", "Vault"});
    // The end line says where the files are (a folder here, a URL on a server), and a
    // server that tells no quota has no made-up free space.
    std::string where = third.out.substr(third.out.rfind(" -> ") + 4);
    EXPECT_TRUE(where.starts_with(service.empty() ? storeRoot + "/" : "http")) << third.out;
    EXPECT_EQ(where.find('\\'), std::string::npos) << third.out;
    EXPECT_EQ(run({"status"}).out.find("1073741824"), std::string::npos);

    has(ok({"check", "Vault", "--read-data", "--compare"}).out, {"3 files and 2 older versions checked"});
    write("Documents/letters/c.txt", "not backed up yet");
    has(fails({"check", "Vault", "--compare"}, 1).out, {"Vault: Documents/letters/c.txt: not stored as it is in the source"});

    // Without its phrase the run fails, and the stored copy stays current instead of going to
    // the history alone.
    FileSystem::removeItem(home.configHome() + "/cirrovault/passwords.plist");
    cli.setEnv("CIRROVAULT_PASSPHRASE=");
    edit("fourth, longer", 500);
    fails({"backup", "Vault"}, 1);
    cli.setEnv("CIRROVAULT_PASSPHRASE=open sesame");
    ok({"restore", "Vault", "Documents/notes/n.txt", "--to", home.file("kept")});
    EXPECT_EQ(read("kept/Documents/notes/n.txt"), "third");

    // The stored copy of a source file (or an older version), by its path's end.
    auto stored = [&](const std::string& end, bool older = false) {
        for (const auto& path : filesBelow(storeRoot, "/Vault/"))
            if (path.ends_with(end) && (path.find("/History/") != std::string::npos) == older)
                return path;
        ADD_FAILURE() << end << " is not in the store";
        return home.file("nowhere");
    };
    std::string a = stored("/Documents/a.txt"), b = stored("/Documents/letters/b.txt");
    std::string n0 = stored("/notes/n0.txt", true), n = stored("/notes/n.txt");
    std::string bytes = FileSystem::readFile(a).value_or("");
    Date listed = FileSystem::status(n)->modifyTime;
    ASSERT_TRUE(FileSystem::writeFileAtomically(n, bytes));
    ASSERT_TRUE(FileSystem::setModifyTime(n, listed));
    auto refused = fails({"restore", "Vault", "Documents/notes/n.txt", "--to", home.file("refused")}, 1);
    has(refused.out + refused.err, {home.file("refused/Documents/notes/n.txt")});
    EXPECT_FALSE(FileSystem::exists(home.file("refused/Documents/notes/n.txt")));
    bytes[bytes.size() / 2] ^= 0x20;
    ASSERT_TRUE(FileSystem::writeFileAtomically(a, bytes));
    ASSERT_TRUE(FileSystem::writeFileAtomically(b, FileSystem::readFile(b).value_or("").substr(0, 150000)));
    ASSERT_TRUE(FileSystem::removeItem(n0));
    ASSERT_TRUE(FileSystem::writeFileAtomically(a + ".part", std::string(300, 'p')));

    has(fails({"check", "Vault"}, 1).out, {"Documents/notes/n.txt: older version 0 is missing"});
    has(fails({"--json", "check", "--read-data"}, 1).out,
        {"{\"path\":\"Documents/a.txt\",\"problem\":\"cannot be read back: The file on the server is damaged.\"}",
         "{\"path\":\"Documents/letters/b.txt\",\"problem\":\"cannot be read back",
         "{\"path\":\"Documents/notes/n.txt\",\"problem\":\"older version 0 is missing",
         "{\"path\":\"Documents/a.txt.part\",\"problem\":\"an unfinished upload left beside", "\"ok\":false"});
}

// On each store: damage named by check, then a home restored on a new computer.
TEST_F(CliEndToEnd, DamageIsNamedAndAHomeComesBackOnANewComputerOnTheLocalStore) {
    checkNamesDamage(home.dataHome() + "/cirrovault/store");
    service = {"--service", "file://" + home.dataHome() + "/cirrovault/store"}; // the new computer names it
    checkHomeComesBackOnANewComputer();
}

TEST_F(CliEndToEnd, DamageIsNamedAndAHomeComesBackOnANewComputerOnApache) {
    WebDavTestServer server(WebDavTestServer::Kind::Apache, home.file("server"), {{"alice", "correct horse"}});
    ASSERT_TRUE(server.running());
    service = {"--service", server.url("{user}/")};
    checkNamesDamage(server.dataFolder());
    checkHomeComesBackOnANewComputer();
}

TEST_F(CliEndToEnd, QuickFolderBackupsScheduledTaskMissingSourceAndCheckOfCloseNames) {
    has(ok({"backup", home.file("Documents")}).out, {"Making the task \"Documents\""});
    auto second = ok({"backup", home.file("Documents") + "/"});
    EXPECT_EQ(second.out.find("Making the task"), std::string::npos) << second.out;
    has(second.out, {"0 new or changed files"});

    auto weekly = ok({"--json", "task", "new", "Weekly", "--source", home.file("Documents/letters"), "--schedule",
                      "weekly", "--weekday", "sat", "--time", "23:30"});
    EXPECT_EQ(weekly.out.find("firstRun"), std::string::npos) << weekly.out;
    has(run({"--json", "task", "show", "Weekly"}).out, {"weekly on Saturday at 23:30", "\"lastBackup\":null"});

    ASSERT_EQ(::rename(home.file("Documents").c_str(), home.file("Moved").c_str()), 0);
    fails({"backup", "Documents"}, 1, home.file("Documents"));
    has(ok({"status"}).out, {"failed", "last error: ", home.file("Documents")});

    // "f1.txt" beside "f10.txt" … "f19.txt": a whole history checks clean, and a version
    // lost on the store is named with its own file.
    FileSystem::createDirectories(home.file("Docs"));
    for (int change = 0; change < 3; ++change) {
        for (int i = 1; i <= 20; ++i) {
            std::string path = home.file("Docs/f" + std::to_string(i) + ".txt");
            ASSERT_TRUE(FileSystem::writeFileAtomically(path, std::string(i + change * 20, 'x')));
            ASSERT_TRUE(FileSystem::setModifyTime(path, Date(1'700'000'000.0 + change * 100 + i)));
        }
        ok({"backup", home.file("Docs")});
    }
    has(ok({"check", "Docs"}).out, {"20 files and 40 older versions checked; 0 problems"});
    // f1.txt's versions skip the numbers f10.txt … f19.txt would claim: its first is "f1100.txt".
    auto lost = filesBelow(home.dataHome() + "/cirrovault/store", "/f1100.txt");
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_TRUE(FileSystem::removeItem(lost[0]));
    auto gap = fails({"check", "Docs"}, 1);
    has(gap.out, {"Docs/f1.txt: older version 100 is missing (versions up to 101 are kept)"});
    EXPECT_EQ(gap.out.find("older version 0 is missing"), std::string::npos) << gap.out;
}

TEST_F(CliEndToEnd, BadInputAndDamagedFilesAreRefusedAndNothingIsLost) {
    ok({"task", "new", "Docs", "--source", home.file("Documents")});
    auto before = storeFiles();
    ASSERT_EQ(before.size(), 2u);

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"backup", "Nope"}, "no task named \"Nope\""},
        {{"restore", "Nope", "--to", home.file("x")}, "no task named"},
        {{"task", "new", "X", "--source", home.file("missing")}, "is not a folder"},
        {{"backup", home.file("missing")}, "is not a folder"},
        {{"task", "new", "X", "--source", home.file("Documents"), "--schedule", "dates", "--from", "2025-02-30",
          "--until", "2025-03-02"}, "bad date \"2025-02-30\""},
        {{"task", "new", "X", "--source", home.file("Documents"), "--schedule", "dates", "--from", "2025-03-02",
          "--until", "2025-03-01"}, "ends"},
        {{"task", "new", "X", "--source", home.file("Documents"), "--time", "25:00"}, "bad time"},
        {{"task", "new", "Docs", "--source", home.file("Documents")}, "already exists"},
        {{"restore", "Docs", "Documents/none.txt", "--to", home.file("x")}, "is not backed up"},
        {{"versions", "Docs", "Documents/a.txt", "--bogus"}, ""},
        {{"options", "Minutes=soon"}, "number of minutes"},
        // A name the service could not hold is refused when the task is made.
        {{"task", "new", std::string(300, 'n'), "--source", home.file("Documents")}, "at most 200 bytes"},
    };
    for (const auto& [args, says] : cases)
        fails(args, 2, says);

    cli.setEnv("CIRROVAULT_PASSWORD=wrong");
    fails({"backup", "Docs"}, 3, "refused");
    cli.setEnv("CIRROVAULT_PASSWORD=correct horse");

    // Damaged files are reported and left exactly as they were, never replaced by another
    // store, account or identity.
    const std::string settings = home.configHome() + "/cirrovault/settings.plist";
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>, std::string>> damages = {
        {json({"options"}).value("file", ""), "<plist><dict><key>Min", {"options", "ReportWhenError=yes"},
         "cannot be read"},
        {settings, "<plist><dict><key>ServiceURL", {"--json", "task", "list"}, settings},
        {settings, std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Quota</key><string>1") +
                       '\0' + "2</string></dict></plist>", {"--json", "task", "list"}, settings}};
    for (const auto& [file, damaged, command, says] : damages) {
        ASSERT_TRUE(FileSystem::writeFileAtomically(file, damaged));
        fails(command, 6, says);
        EXPECT_EQ(FileSystem::readFile(file).value_or(""), damaged);
        ASSERT_TRUE(FileSystem::removeItem(file));
    }
    auto onlyDocs = [&] {
        auto listed = ok({"--json", "task", "list"}).out;
        EXPECT_TRUE(listed.find("\"name\":\"Docs\"") != std::string::npos && listed.find("Docs-2") == std::string::npos)
            << listed;
    };

    // The identity comes back from its copy: no task of "another computer", no "Docs-2".
    const std::string identity = home.dataHome() + "/Cirrovault/Cirrovault Online Backup/PCInfo.dat";
    ASSERT_TRUE(FileSystem::writeFileAtomically(identity, "<plist><dict><key>PC"));
    ok({"backup", home.file("Documents")});
    onlyDocs();
    has(FileSystem::readFile(identity).value_or(""), {"PC ID"});

    // An emptied, then a foreign store.db: refused, files untouched, until repair rebuilds it.
    const std::string db = home.dataHome() + "/cirrovault/store/store.db";
    for (const std::string& damaged : {std::string(), std::string(8192, 'x')}) {
        ASSERT_TRUE(FileSystem::writeFileAtomically(db, damaged));
        fails({"--json", "task", "list"}, 6, "cirrovault repair");
        EXPECT_TRUE(FileSystem::readFile(db) == damaged) << "store.db was changed";
        EXPECT_EQ(storeFiles(), before);
        ok({"repair"});
        onlyDocs();
    }
    ok({"restore", "Docs", "--to", home.file("back")});
    EXPECT_EQ(read("back/Documents/a.txt"), "first text of a\n");
}

// Ctrl-C ends a backup cleanly and the next run completes it; a restore stopped so leaves
// no partial file. An exit code 0 says the run ended before Ctrl-C came.
TEST_F(CliEndToEnd, InterruptedBackupIsCompletedByTheNextRunAndAnInterruptedRestoreLeavesNoPartialFile) {
    writeBigFiles(home.file("Big"), 4, 12345);
    write("Big/large.bin", std::string(256 << 20, 'x')); // restored first: the one cut short
    pid_t pid = cli.start({"--user", "alice", "backup", "--list", home.file("Big")});
    waitForOutput(cli, "sending", 20);
    kill(pid, SIGINT);
    auto cancelled = cli.finish(pid);
    EXPECT_TRUE(cancelled.code == 0 || (cancelled.code == 5 && cancelled.err.find("was cancelled") != std::string::npos))
        << cancelled.err;
    ok({"backup", "Big"});

    pid = cli.start({"--user", "alice", "restore", "Big", "--to", home.file("back")});
    for (auto end = Clock::now() + std::chrono::seconds(20); !FileSystem::exists(home.file("back/Big")) && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    auto stopped = cli.finish(pid);
    EXPECT_TRUE(stopped.code == 0 || stopped.code == 5) << stopped.err;
    if (stopped.code == 5) {
        has(stopped.err, {"the restore was cancelled; 0 of 5 files restored"});
        EXPECT_EQ(FileSystem::listDirectory(home.file("back/Big")).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
    }
    const std::vector<std::string> parts = {"Big/part0.bin", "Big/part1.bin", "Big/part2.bin", "Big/part3.bin"};
    ok({"restore", "Big", parts[0], parts[1], parts[2], parts[3], "--to", home.file("back2")});
    for (const auto& part : parts)
        EXPECT_TRUE(read("back2/" + part) == read(part)) << part;
}

// A stand-in systemctl records what it was asked; when it refuses, the unit stays written
// and the command says what to type.
TEST_F(CliEndToEnd, ServiceEnableWritesTheUnitAndAsksTheUserManager) {
    std::string calls = home.file("systemctl-calls");
    write("bin/systemctl", "#!/bin/sh\necho \"$*\" >> " + calls + "\nexit ${FAKE_SYSTEMCTL_EXIT:-0}\n");
    chmod(home.file("bin/systemctl").c_str(), 0755);
    cli.setEnv("PATH=" + home.file("bin") + ":/usr/bin:/bin");
    std::string unit = home.configHome() + "/systemd/user/cirrovault.service";

    EXPECT_EQ(cli.run({"service", "enable"}).code, 0);
    std::string text = read(unit.substr(home.path().size() + 1));
    char program[4096];
    ASSERT_NE(realpath(CIRROVAULT_BINARY, program), nullptr);
    has(text, {"\nExecStart=" + std::string(program) + " daemon\n"});
    EXPECT_EQ(text.find("@BINDIR@"), std::string::npos);
    EXPECT_EQ(FileSystem::readFile(calls).value_or(""), "--user daemon-reload\n--user enable --now cirrovault.service\n");

    EXPECT_EQ(cli.run({"--json", "service", "disable"}).code, 0);
    EXPECT_FALSE(FileSystem::exists(unit));

    FileSystem::removeItem(calls);
    cli.setEnv("FAKE_SYSTEMCTL_EXIT=1");
    auto refused = cli.run({"service", "enable"});
    EXPECT_EQ(refused.code, 1);
    has(refused.err, {"systemctl --user enable --now cirrovault.service"});
    EXPECT_TRUE(FileSystem::exists(unit));
    FileSystem::removeItem(calls);
    EXPECT_EQ(cli.run({"service", "enable", "--write-only"}).code, 0);
    EXPECT_FALSE(FileSystem::exists(calls));
}

// Under a Type=notify unit: ready, the watchdog fed while the daemon waits, stopping. The
// control socket is open from the logon on: during the scheduler's start delay a backup is
// already the daemon's run, not a second process beside it.
TEST_F(CliEndToEnd, DaemonTellsTheServiceManagerItsStateAndABackupDuringItsStartDelayIsItsRun) {
    ok({"logon"});
    ASSERT_EQ(ok({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    std::string path = home.file("notify");
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{AF_UNIX, {}};
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    cli.setEnv("NOTIFY_SOCKET=" + path);
    cli.setEnv("WATCHDOG_USEC=400000");
    std::string heard; // every notice so far, one a line
    auto hear = [&](const std::string& what, int times) {
        auto count = [&, notice = std::regex(what)] {
            return std::distance(std::sregex_iterator(heard.begin(), heard.end(), notice), std::sregex_iterator());
        };
        auto deadline = Clock::now() + std::chrono::seconds(20);
        for (char buffer[256]; count() < times && Clock::now() < deadline;)
            if (pollfd p{sock, POLLIN, 0}; poll(&p, 1, 200) == 1)
                if (ssize_t n = recv(sock, buffer, sizeof buffer, 0); n > 0)
                    heard.append(buffer, static_cast<size_t>(n)).push_back('\n');
        return count() >= times;
    };
    pid_t daemon = cli.start({"--user", "alice", "daemon"});
    ASSERT_TRUE(waitForOutput(cli, "scheduled backups start in", 20)) << cli.outputSoFar();
    EXPECT_TRUE(hear("READY=1", 1)) << heard;
    EXPECT_TRUE(hear("WATCHDOG=1", 3)) << heard;
    has(ok({"backup", "Docs"}, another("other").get()).out,
        {"in the daemon (process " + std::to_string(daemon), "Backed up \"Docs\""});
    EXPECT_EQ(heard.find("STOPPING=1"), std::string::npos);
    kill(daemon, SIGTERM);
    EXPECT_TRUE(hear("STOPPING=1", 1)) << heard;
    auto stopped = cli.finish(daemon);
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    has(stopped.out, {"started \"Docs\"", "ended \"Docs\": succeeded", "stopped"});
    EXPECT_EQ(stopped.out.find("scheduler running"), std::string::npos) << stopped.out;
    close(sock);

    // SIGTERM freed the account: a daemon started at once runs its scheduler until stopped.
    daemon = startDaemon();
    kill(daemon, SIGTERM);
    EXPECT_EQ(cli.finish(daemon).code, 0);
}

// A command's backup is the daemon's run, with its result; a second daemon, or an engine
// holding the account without answering, is refused; a killed daemon's socket is removed.
TEST_F(CliEndToEnd, CommandsBesideTheDaemonGoThroughItOrAreRefusedByItsLock) {
    ok({"logon"});
    ok({"task", "new", "Docs", "--source", home.file("Documents"), "--schedule", "daily", "--time", "03:15"});
    write("Gone/g.txt", "soon gone");
    ok({"task", "new", "Gone", "--source", home.file("Gone")});
    ASSERT_TRUE(FileSystem::removeAll(home.file("Gone")));
    pid_t daemon = startDaemon();
    std::string pid = std::to_string(daemon);
    auto sockets = filesBelow(home.file("run"), ".sock");
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(permissionsOf(sockets[0]), 0600u);

    auto other = another("other");
    fails({"daemon", "--now"}, 4, pid, other.get());
    has(run({"--json", "status"}, other.get()).out, {"\"daemonPid\":" + pid});
    ok({"options", "ReportWhenError=no"}, other.get());
    has(ok({"backup", "Docs"}, other.get()).out, {"queued in the daemon (process " + pid, "Backed up \"Docs\""});
    write("Documents/new.txt", "new since the first run");
    has(ok({"--json", "backup", "Docs"}, other.get()).out, {"\"state\":\"succeeded\"", "\"filesSent\":1,"});
    fails({"backup", "Gone"}, 1, home.file("Gone"), other.get());
    EXPECT_TRUE(waitForOutput(cli, "ended \"Gone\": failed", 5)) << cli.outputSoFar();
    size_t seen = cli.outputSoFar().size();

    // The next whole minute, with time left to make the change before it comes.
    if (time(nullptr) % 60 > 45)
        std::this_thread::sleep_for(std::chrono::seconds(61 - time(nullptr) % 60));
    time_t next = time(nullptr) + 60;
    struct tm at{};
    localtime_r(&next, &at);
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", at.tm_hour, at.tm_min);
    ASSERT_EQ(ok({"task", "edit", "Docs", "--time", hhmm}, other.get()).code, 0);
    EXPECT_TRUE(waitForOutput(cli, "options changed", 20)) << cli.outputSoFar();
    EXPECT_TRUE(waitForOutput(cli, "task list changed", 20)) << cli.outputSoFar();
    EXPECT_TRUE(waitForOutput(cli, "ended \"Docs\": succeeded", 100, seen)) << cli.outputSoFar();

    // Ctrl-C on the command stops the daemon's run of it.
    writeBigFiles(home.file("Big"), 3, 99);
    ASSERT_EQ(ok({"task", "new", "Big", "--source", home.file("Big"), "--schedule", "daily", "--time", "03:15"},
                 other.get()).code, 0);
    pid_t big = other->start({"--user", "alice", "backup", "--list", "Big"});
    waitForOutput(*other, "sending", 20);
    kill(big, SIGINT);
    auto cancelled = other->finish(big);
    if (cancelled.code != 0) {
        EXPECT_EQ(cancelled.code, 5) << cancelled.err;
        has(cancelled.err, {"was cancelled"});
        EXPECT_TRUE(waitForOutput(cli, "ended \"Big\": cancelled", 5)) << cli.outputSoFar();
    }

    kill(daemon, SIGKILL);
    cli.finish(daemon);
    ASSERT_EQ(filesBelow(home.file("run"), ".sock"), sockets);
    auto alone = ok({"backup", "Docs"}, other.get());
    EXPECT_EQ(alone.out.find("daemon"), std::string::npos) << alone.out;
    EXPECT_TRUE(filesBelow(home.file("run"), ".sock").empty());

    // An engine that holds the account without a socket (one that is running a task).
    auto locks = filesBelow(home.dataHome(), "cirrovault-daemon.lock");
    ASSERT_EQ(locks.size(), 1u);
    std::string folder = locks[0].substr(0, locks[0].rfind('/'));
    pid_t holder = 0;
    auto daemonLock = cli::RunLock::acquire(folder, &holder, cli::RunLock::kDaemonFile);
    auto runLock = cli::RunLock::acquire(folder, &holder);
    ASSERT_TRUE(daemonLock && runLock);
    fails({"backup", "Docs"}, 4, std::to_string(getpid()), other.get());
    // One holder at a time even within a process, named to the refused; released with it.
    EXPECT_EQ(cli::RunLock::holder(folder), getpid());
    EXPECT_FALSE(cli::RunLock::acquire(folder, &holder));
    EXPECT_EQ(holder, getpid());
    runLock.reset();
    EXPECT_FALSE(cli::RunLock::holder(folder));
    // A link planted in the released lock's place is not followed.
    write("victim.txt", "precious");
    FileSystem::removeItem(cli::RunLock::lockFilePath(folder));
    ASSERT_EQ(::symlink(home.file("victim.txt").c_str(), cli::RunLock::lockFilePath(folder).c_str()), 0);
    EXPECT_FALSE(cli::RunLock::acquire(folder, &holder));
    EXPECT_FALSE(cli::RunLock::holder(folder));
    EXPECT_EQ(read("victim.txt"), "precious");
}

// A private session bus and keyring; the file keeps only the user's name.
TEST_F(CliEndToEnd, AccountIsKeptInTheDesktopKeyringWhenOneAnswers) {
    if (::access("/usr/bin/dbus-run-session", X_OK) != 0 || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
        GTEST_SKIP() << "no private session bus and keyring to test with";
    std::string runtime = home.file("runtime");
    ASSERT_TRUE(FileSystem::createDirectories(runtime));
    // The keyring runs in this session only; a login keyring unlocked with this password.
    std::string script = home.file("scratch/keyring.sh");
    ASSERT_TRUE(FileSystem::writeFileAtomically(script,
        "export XDG_RUNTIME_DIR='" + runtime + "'\n"
        "unset CIRROVAULT_KEYRING\n"
        "printf 'unlock' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
        "keyring=$!\n"
        "for i in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus"
        " /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets"
        " 2>/dev/null | grep -q true && break; sleep 0.1; done\n"
        "[ \"$i\" = 100 ] && { echo no-keyring; kill $keyring; exit 0; }\n"
        "CIRROVAULT_PASSWORD='correct horse' '" CIRROVAULT_BINARY "' --user alice logon; rc=$?\n"
        "CIRROVAULT_PASSWORD= '" CIRROVAULT_BINARY "' --user alice status || rc=$?\n"
        "kill $keyring; wait $keyring\n"
        "exit $rc\n"));
    std::string session = "/usr/bin/dbus-run-session -- /bin/sh '" + script + "' >'" + script + ".out' 2>&1";
    bool ok = std::system(session.c_str()) == 0;
    std::string output = read("scratch/keyring.sh.out");
    if (output.find("no-keyring") != std::string::npos)
        GTEST_SKIP() << "the private keyring did not start";
    ASSERT_TRUE(ok) << output;
    has(output, {"kept for the daemon and later commands in the desktop keyring", "secrets     desktop keyring"});
    auto file = FileSystem::readFile(home.configHome() + "/cirrovault/passwords.plist").value_or("");
    has(file, {"alice"});
    EXPECT_EQ(file.find("correct horse"), std::string::npos) << file;
}

// Without a terminal: exit 3 after a few attempts, SIGTERM heard at once; a daemon keeps trying.
TEST_F(CliEndToEnd, UnreachablePlainHttpServiceWarnsEndsInSecondsAndHearsSignals) {
    const std::string nowhere = "webdav://127.0.0.1:1/";
    auto other = another("daemon");
    pid_t daemon = other->start({"--user", "alice", "--service", nowhere, "daemon", "--now"});
    auto started = Clock::now();
    fails({"--service", nowhere, "backup", "Documents"}, 3, "cannot be reached");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));

    auto stopsAtOnce = [&](CliRunner& runner, pid_t pid, int expected) {
        auto signalled = Clock::now();
        kill(pid, SIGTERM);
        EXPECT_EQ(runner.finish(pid).code, expected);
        EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(1500));
    };
    pid_t backup = cli.start({"--user", "alice", "--service", nowhere, "backup", "Documents"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // between the attempts
    stopsAtOnce(cli, backup, 5);

    // A logon there warns before it sends the password, and goes on trying until stopped.
    pid_t logon = cli.start({"--user", "alice", "--service", nowhere, "logon"});
    const std::string warning = "Warning: " + nowhere + " is plain HTTP";
    for (int i = 0; i < 100 && read("scratch/run3.err").find(warning) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(logon, SIGTERM);
    has(cli.finish(logon).err, {warning});

    waitForOutput(*other, "trying again in 30 seconds", 15);
    has(other->outputSoFar(), {"cannot be reached"});
    stopsAtOnce(*other, daemon, 0);
}

} // namespace
} // namespace cirrovault::test
