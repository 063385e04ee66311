#include <chrono>
#include <csignal>
#include <ctime>
#include <regex>
#include <set>
#include <cstdio>
#include <thread>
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
#include "common/LoopbackPort.h"
#include "common/TempHome.h"
#include "common/WebDavTestServer.h"
#include "platform/os/Date.h"
#include "platform/framework/NimboSetting.h"
#include "platform/os/FileSystem.h"

namespace cirrovault::test {
namespace {

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        cli.setEnv("CIRROVAULT_PASSWORD=correct horse");
        FileSystem::createDirectories(home.file("scratch"));
        FileSystem::createDirectories(home.file("Documents/letters"));
        write("Documents/a.txt", "first text of a\n");
        write("Documents/letters/b.txt", std::string(200000, 'b'));
    }

    void write(const std::string& relative, const std::string& content) {
        ASSERT_TRUE(FileSystem::writeFileAtomically(home.file(relative), content));
    }
    std::string read(const std::string& relative) { return FileSystem::readFile(home.file(relative)).value_or("<none>"); }

    CliRunner::Result run(std::vector<std::string> args) {
        args.insert(args.begin(), service.begin(), service.end());
        args.insert(args.begin(), {"--user", "alice"});
        return cli.run(args);
    }

    // The task's files as the store keeps them, by path below the store folder.
    std::vector<std::string> storeFiles() {
        std::vector<std::string> found;
        walk(home.dataHome() + "/cirrovault/store", found);
        return found;
    }
    // Files below folder whose path holds marker, as "path=size".
    void walk(const std::string& folder, std::vector<std::string>& found, const std::string& marker = "/files/") {
        for (const auto& name : FileSystem::listDirectory(folder).value_or(std::vector<std::string>{})) {
            std::string path = folder + "/" + name;
            if (FileSystem::isDirectory(path))
                walk(path, found, marker);
            else if (path.find(marker) != std::string::npos)
                found.push_back(path + "=" + std::to_string(FileSystem::status(path)->size));
        }
    }
    void checkNamesDamage(const std::string& storeRoot);

    TempHome home;
    CliRunner cli{home.file("scratch")};
    std::vector<std::string> service; // "--service URL" for every run; empty: the local store
};

// The whole life of a task, as a user types it.
TEST_F(CliEndToEnd, TaskLifeFromLogonToDelete) {
    auto logon = run({"logon"});
    ASSERT_EQ(logon.code, 0) << logon.err;
    // Kept for later commands, readable by the owner only, and never printed.
    auto kept = FileSystem::status(home.configHome() + "/cirrovault/passwords.plist");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->mode & 0777, 0600u);
    EXPECT_EQ(logon.out.find("correct horse"), std::string::npos);

    auto made = run({"--json", "task", "new", "Docs", "--source", home.file("Documents"),
                     "--exclude-ext", "*.tmp"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.out.find("\"firstRun\":\"succeeded\""), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("\"filesSent\":2"), std::string::npos) << made.out;

    write("Documents/a.txt", "second text of a, longer\n");
    // The next run follows at once: its change must show in the time, too.
    FileSystem::setModifyTime(home.file("Documents/a.txt"), Date::now().addingTimeInterval(60));
    write("Documents/skip.tmp", "left out");
    auto plan = run({"backup", "Docs", "--dry-run"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    EXPECT_NE(plan.out.find("would send  " + home.file("Documents/a.txt")), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("would send 1 new or changed file ("), std::string::npos) << plan.out;
    auto again = run({"backup", "Docs"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find(": 1 new or changed file,"), std::string::npos) << again.out;

    auto versions = run({"--json", "versions", "Docs", home.file("Documents/a.txt")});
    ASSERT_EQ(versions.code, 0) << versions.err;
    EXPECT_NE(versions.out.find("\"version\":0"), std::string::npos) << versions.out;
    EXPECT_NE(versions.out.find("\"size\":16"), std::string::npos) << versions.out;

    auto restored = run({"restore", "Docs", "--to", home.file("restored")});
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(read("restored/Documents/a.txt"), "second text of a, longer\n");
    EXPECT_EQ(read("restored/Documents/letters/b.txt"), std::string(200000, 'b'));
    EXPECT_FALSE(FileSystem::exists(home.file("restored/Documents/skip.tmp")));

    auto older = run({"restore", "Docs", "Documents/a.txt", "--version", "0", "--to", home.file("older")});
    ASSERT_EQ(older.code, 0) << older.err;
    EXPECT_EQ(read("older/Documents/a.txt"), "first text of a\n");

    // An existing file is kept unless asked: what was asked for, so not a failure, and
    // the command says so. A dry run writes nothing.
    write("restored/Documents/a.txt", "mine");
    FileSystem::removeItem(home.file("restored/Documents/letters/b.txt"));
    auto dry = run({"restore", "Docs", "--to", home.file("restored"), "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find("would keep     " + home.file("restored/Documents/a.txt")), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("would restore  " + home.file("restored/Documents/letters/b.txt")), std::string::npos);
    EXPECT_FALSE(FileSystem::exists(home.file("restored/Documents/letters/b.txt")));
    auto refused = run({"restore", "Docs", "--to", home.file("restored")});
    EXPECT_EQ(refused.code, 0) << refused.err;
    EXPECT_NE(refused.out.find("Restored 1 file (195 KB) into " + home.file("restored") + "; kept 1; failed 0."),
              std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("--overwrite"), std::string::npos) << refused.out;
    EXPECT_EQ(read("restored/Documents/a.txt"), "mine");
    ASSERT_EQ(run({"restore", "Docs", "Documents/a.txt", "--to", home.file("restored"), "--overwrite"}).code, 0);
    EXPECT_EQ(read("restored/Documents/a.txt"), "second text of a, longer\n");

    auto log = run({"log"});
    ASSERT_EQ(log.code, 0) << log.err;
    size_t first = log.out.find("Docs: Backup started");
    EXPECT_NE(first, std::string::npos) << log.out;
    EXPECT_NE(log.out.find("Docs: Backup started", first + 1), std::string::npos) << log.out;

    auto removed = run({"task", "delete", "Docs"});
    ASSERT_EQ(removed.code, 0) << removed.err;
    auto list = run({"--json", "task", "list"});
    EXPECT_NE(list.out.find("\"tasks\":[]"), std::string::npos) << list.out;
    EXPECT_TRUE(storeFiles().empty());
}

// Scripts and plain terminals: with NO_COLOR and TERM=dumb no command writes an escape
// byte, and under --json each one prints exactly one JSON document, failures included,
// with dates that carry their offset.
TEST_F(CliEndToEnd, EveryCommandGivesPlainTextAndValidJson) {
    cli.setEnv("NO_COLOR=1");
    cli.setEnv("TERM=dumb");
    ASSERT_EQ(run({"logon"}).code, 0);
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"task", "list"}, {"task", "show", "Docs"}, {"backup", "Docs"},
        {"versions", "Docs", home.file("Documents/a.txt")}, {"restore", "Docs", "--to", home.file("out")},
        {"log"}, {"options"}, {"check", "Docs"}, {"task", "show", "Nope"}, {"task", "list", "--bogus"},
        {"backup", "Docs", "--dry-run"}, {"service", "enable", "--write-only"},
        {"options", "SMTPFrom=backup@example.org", "LimitUpload=64"}, {"options", "LimitUpload=fast"},
        {"task", "edit", "Docs", "--exclude-ext", "*.swp"}, {"task", "edit", "Docs", "--exclude-from", "/nowhere"},
        {"--limit-upload", "64", "backup", "Docs"}, {"logoff"}};
    for (const auto& command : commands) {
        std::string shown;
        for (const auto& word : command)
            shown += word + " ";
        auto human = run(command);
        EXPECT_EQ((human.out + human.err).find('\033'), std::string::npos) << shown << human.out << human.err;
        std::vector<std::string> args = command;
        args.insert(args.begin(), "--json");
        auto scripted = run(args);
        EXPECT_EQ((scripted.out + scripted.err).find('\033'), std::string::npos) << shown;
        nlohmann::json doc = nlohmann::json::parse(scripted.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << shown << "printed: " << scripted.out;
        if (scripted.code != 0) {
            EXPECT_EQ(doc.value("exitCode", -1), scripted.code) << shown << scripted.out;
        }
        if (command[0] == "versions") {
            std::string modified = doc.value("current", "");
            EXPECT_TRUE(std::regex_match(modified, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
                << modified;
        }
    }
    auto version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("cirrovault ", 0), 0u) << version.out;
    auto quiet = run({"--quiet", "task", "list"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
}


// What used to be typed into settings.plist by hand, exclusions from a file and edited
// the way sources are, and an upload limit for one command.
TEST_F(CliEndToEnd, SettingsExclusionsAndTheUploadLimitAreCommands) {
    ASSERT_EQ(run({"logon"}).code, 0);
    auto set = run({"options", "SMTPURL=smtps://mailer:s3cret@mail.example.org:465", "SMTPFrom=backup@example.org",
                    "ReportEmail=me@example.org", "LimitUpload=512"});
    ASSERT_EQ(set.code, 0) << set.err;
    // The password typed into the URL is kept with the secrets, never listed.
    EXPECT_EQ(set.out.find("s3cret"), std::string::npos) << set.out;
    EXPECT_NE(set.out.find("smtps://mailer@mail.example.org:465 "), std::string::npos) << set.out;
    EXPECT_EQ(read("config/cirrovault/settings.plist").find("s3cret"), std::string::npos);
    EXPECT_NE(read("config/cirrovault/passwords.plist").find("s3cret"), std::string::npos);
    nlohmann::json doc = nlohmann::json::parse(run({"--json", "options"}).out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["settings"]["SMTPPassword"], true);
    EXPECT_EQ(doc["settings"]["LimitUpload"], "512");
    EXPECT_EQ(doc["settings"]["SMTPFrom"], "backup@example.org");
    EXPECT_EQ(doc["options"]["ReportEmail"], "me@example.org");
    for (std::string bad : {"SMTPURL=http://mail.example.org", "SMTPFrom=not an address", "LimitUpload=fast",
                            "DesktopNotifications=maybe", "SMTPPassword=-", "Nope=1"})
        EXPECT_EQ(run({"options", bad}).code, 2) << bad;
    // One bad value and nothing of the command is written.
    EXPECT_EQ(run({"options", "SMTPFrom=other@example.org", "ReportWhenError=yes", "LimitUpload=fast"}).code, 2);
    EXPECT_EQ(read("config/cirrovault/settings.plist").find("other@example.org"), std::string::npos);
    // An empty value unsets: the default holds again.
    ASSERT_EQ(run({"options", "SMTPPassword=", "SMTPURL=", "LimitUpload="}).code, 0);
    doc = nlohmann::json::parse(run({"--json", "options"}).out, nullptr, false);
    EXPECT_EQ(doc["settings"]["SMTPPassword"], false);
    EXPECT_TRUE(doc["settings"]["SMTPURL"].is_null());
    EXPECT_EQ(read("config/cirrovault/passwords.plist").find("s3cret"), std::string::npos);

    write("excludes.txt", "# editor leftovers\n*.tmp\n\n  *.bak  \nletters/\r\n");
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents"), "--schedule", "daily",
                   "--exclude-from", home.file("excludes.txt")}).code, 0);
    auto exclusions = [&] {
        nlohmann::json shown = nlohmann::json::parse(run({"--json", "task", "show", "Docs"}).out, nullptr, false);
        return shown["task"]["excludeExtensions"].dump() + shown["task"]["excludeFolders"].dump();
    };
    EXPECT_EQ(exclusions(), R"(["*.tmp","*.bak"]["letters"])");
    // Named ones are added or dropped; the others stay.
    ASSERT_EQ(run({"task", "edit", "Docs", "--no-exclude-ext", "*.bak", "--exclude-ext", "*.swp", "--exclude-ext",
                   "*.tmp"}).code, 0);
    EXPECT_EQ(exclusions(), R"(["*.tmp","*.swp"]["letters"])");
    EXPECT_EQ(run({"task", "edit", "Docs", "--no-exclude-folder", "cache"}).code, 2);
    auto missing = run({"task", "edit", "Docs", "--exclude-from", home.file("nowhere.txt")});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("nowhere.txt cannot be read"), std::string::npos) << missing.err;
    EXPECT_EQ(exclusions(), R"(["*.tmp","*.swp"]["letters"])");

    // The limit slows the upload, never stops it; the excluded folder stays out.
    auto backup = run({"--limit-upload", "100000", "backup", "Docs"});
    EXPECT_EQ(backup.code, 0) << backup.err;
    std::string stored;
    for (const auto& f : storeFiles())
        stored += f + "\n";
    EXPECT_NE(stored.find("/a.txt="), std::string::npos) << stored;
    EXPECT_EQ(stored.find("/b.txt="), std::string::npos) << stored;
    EXPECT_EQ(run({"--limit-upload", "-5", "status"}).code, 2);
}

// The day the computer is gone: an encrypted task comes back on a fresh one with its
// pass phrase, given by file, environment or at the terminal, and kept only when asked.
TEST_F(CliEndToEnd, EncryptedTaskComesBackOnANewComputer) {
    std::string store = "file://" + home.file("store");
    auto at = [&](CliRunner& who, std::vector<std::string> args) {
        args.insert(args.begin(), {"--user", "alice", "--service", store});
        return who.run(args);
    };
    cli.setEnv("CIRROVAULT_PASSPHRASE=open sesame");
    ASSERT_EQ(at(cli, {"task", "new", "Vault", "--source", home.file("Documents"), "--encrypt"}).code, 0);

    FileSystem::createDirectories(home.file("scratch/new"));
    CliRunner fresh(home.file("scratch/new"));
    fresh.setEnv("HOME=" + home.file("new"));
    fresh.setEnv("XDG_DATA_HOME=" + home.file("new/data"));
    fresh.setEnv("XDG_CONFIG_HOME=" + home.file("new/config"));
    fresh.setEnv("CIRROVAULT_PASSWORD=correct horse");
    std::string target = home.file("back");

    auto none = at(fresh, {"restore", "Vault", "--to", target});
    EXPECT_EQ(none.code, 3);
    EXPECT_NE(none.err.find("CIRROVAULT_PASSPHRASE"), std::string::npos) << none.err;
    fresh.setEnv("CIRROVAULT_PASSPHRASE=open says me");
    auto wrong = at(fresh, {"restore", "Vault", "--to", target});
    EXPECT_EQ(wrong.code, 3);
    EXPECT_NE(wrong.err.find("does not open the files of \"Vault\""), std::string::npos) << wrong.err;
    EXPECT_FALSE(FileSystem::exists(target + "/Documents"));

    // The file wins over the environment; nothing is kept without --keep-passphrase.
    write("phrase.txt", "open sesame\n");
    auto restored = at(fresh, {"restore", "Vault", "--to", target, "--passphrase-file", home.file("phrase.txt")});
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(read("back/Documents/a.txt"), "first text of a\n");
    EXPECT_EQ(read("back/Documents/letters/b.txt"), std::string(200000, 'b'));
    std::string kept = home.file("new/config/cirrovault/passwords.plist");
    EXPECT_EQ(FileSystem::readFile(kept).value_or("").find("open sesame"), std::string::npos);
    ASSERT_EQ(at(fresh, {"restore", "Vault", "--to", home.file("back2"), "--keep-passphrase", "--passphrase-file",
                         home.file("phrase.txt")}).code, 0);
    EXPECT_NE(FileSystem::readFile(kept).value_or("").find("open sesame"), std::string::npos);

    // Moved here, the task backs up from this computer with the kept phrase; a wrong
    // phrase moves nothing.
    FileSystem::createDirectories(home.file("new/Documents"));
    write("new/Documents/here.txt", "written on the new computer");
    EXPECT_EQ(at(fresh, {"task", "migrate", "Vault", "--to", home.file("new")}).code, 3);
    auto other = at(fresh, {"backup", "Vault"});
    EXPECT_NE(other.err.find("task migrate"), std::string::npos) << other.err;
    fresh.setEnv("CIRROVAULT_PASSPHRASE=");
    ASSERT_EQ(at(fresh, {"task", "migrate", "Vault", "--to", home.file("new")}).code, 0);
    auto backup = at(fresh, {"backup", "Vault"});
    ASSERT_EQ(backup.code, 0) << backup.err;
    auto check = at(fresh, {"check", "Vault", "--read-data"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// A changed file of an encrypted task whose pass phrase is no longer kept here: the run
// fails, and the stored copy stays current instead of going to the history alone.
TEST_F(CliEndToEnd, EncryptedRunWithoutItsPhraseKeepsTheCurrentCopy) {
    cli.setEnv("CIRROVAULT_PASSPHRASE=open sesame");
    ASSERT_EQ(run({"task", "new", "Vault", "--source", home.file("Documents"), "--encrypt"}).code, 0);
    FileSystem::removeItem(home.configHome() + "/cirrovault/passwords.plist");
    cli.setEnv("CIRROVAULT_PASSPHRASE=");
    write("Documents/a.txt", "second text of a, longer\n");
    EXPECT_EQ(run({"backup", "Vault"}).code, 1);
    write("phrase.txt", "open sesame\n");
    auto restored = run({"restore", "Vault", "Documents/a.txt", "--to", home.file("back"),
                         "--passphrase-file", home.file("phrase.txt")});
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(read("back/Documents/a.txt"), "first text of a\n");
}

// check reads every stored copy back: a flipped byte, a cut-off file and a lost older
// version are each named, and only a whole store answers 0. storeRoot is the folder on
// this disk that holds the store's files.
void CliEndToEnd::checkNamesDamage(const std::string& storeRoot) {
    cli.setEnv("CIRROVAULT_PASSPHRASE=open sesame");
    FileSystem::createDirectories(home.file("Documents/notes"));
    auto edit = [&](const std::string& text, double age) {
        write("Documents/notes/n.txt", text);
        FileSystem::setModifyTime(home.file("Documents/notes/n.txt"), Date::now().addingTimeInterval(-age));
    };
    edit("first", 3000);
    ASSERT_EQ(run({"task", "new", "Vault", "--source", home.file("Documents"), "--encrypt"}).code, 0);
    edit("second, longer", 2000);
    ASSERT_EQ(run({"backup", "Vault"}).code, 0);
    edit("third", 1000);
    auto third = run({"backup", "Vault"});
    ASSERT_EQ(third.code, 0) << third.err;
    // The end line says where the files are (a folder here, a URL on a server), and a
    // server that tells no quota has no made-up free space.
    std::string where = third.out.substr(third.out.rfind(" -> ") + 4);
    EXPECT_TRUE(where.starts_with(service.empty() ? storeRoot + "/" : "http")) << third.out;
    EXPECT_EQ(where.find('\\'), std::string::npos) << third.out;
    auto status = run({"status"});
    EXPECT_EQ(status.out.find("1073741824"), std::string::npos) << status.out;

    auto whole = run({"check", "Vault", "--read-data", "--compare"});
    ASSERT_EQ(whole.code, 0) << whole.out << whole.err;
    EXPECT_NE(whole.out.find("3 files and 2 older versions checked"), std::string::npos) << whole.out;
    write("Documents/letters/c.txt", "not backed up yet");
    auto newer = run({"check", "Vault", "--compare"});
    EXPECT_EQ(newer.code, 1);
    EXPECT_NE(newer.out.find("Vault: Documents/letters/c.txt: not stored as it is in the source"), std::string::npos)
        << newer.out;

    std::string a, b, n0;
    std::vector<std::string> stored;
    walk(storeRoot, stored, "/Vault/");
    for (const auto& entry : stored) {
        std::string path = entry.substr(0, entry.rfind('='));
        if (path.ends_with("/Documents/a.txt"))
            a = path;
        else if (path.ends_with("/Documents/letters/b.txt"))
            b = path;
        else if (path.ends_with("/notes/n0.txt"))
            n0 = path;
    }
    ASSERT_FALSE(a.empty() || b.empty() || n0.empty());
    std::string bytes = FileSystem::readFile(a).value_or("");
    bytes[bytes.size() / 2] ^= 0x20;
    ASSERT_TRUE(FileSystem::writeFileAtomically(a, bytes));
    ASSERT_TRUE(FileSystem::writeFileAtomically(b, FileSystem::readFile(b).value_or("").substr(0, 150000)));
    ASSERT_TRUE(FileSystem::removeItem(n0));
    ASSERT_TRUE(FileSystem::writeFileAtomically(a + ".part", std::string(300, 'p')));

    auto listed = run({"check", "Vault"});
    EXPECT_EQ(listed.code, 1) << listed.out;
    EXPECT_NE(listed.out.find("Documents/notes/n.txt: older version 0 is missing"), std::string::npos) << listed.out;
    auto found = run({"--json", "check", "--read-data"});
    EXPECT_EQ(found.code, 1) << found.out;
    for (const char* named : {"{\"path\":\"Documents/a.txt\",\"problem\":\"cannot be read back: The file on the server is damaged.\"}",
                              "{\"path\":\"Documents/letters/b.txt\",\"problem\":\"cannot be read back",
                              "{\"path\":\"Documents/notes/n.txt\",\"problem\":\"older version 0 is missing",
                              "{\"path\":\"Documents/a.txt.part\",\"problem\":\"an unfinished upload left beside"})
        EXPECT_NE(found.out.find(named), std::string::npos) << named << "\n" << found.out;
    EXPECT_NE(found.out.find("\"ok\":false"), std::string::npos);
}

TEST_F(CliEndToEnd, CheckNamesDamageOnTheLocalStore) {
    checkNamesDamage(home.dataHome() + "/cirrovault/store");
}

TEST_F(CliEndToEnd, CheckNamesDamageOnApache) {
    WebDavTestServer server(WebDavTestServer::Kind::Apache, home.file("server"), {{"alice", "correct horse"}});
    ASSERT_TRUE(server.running());
    service = {"--service", server.url("{user}/")};
    checkNamesDamage(server.dataFolder());
}

// A second run for the same folder reuses its task; a scheduled task is not run at once.
// An encrypted task: an older version still opens after its move into the history, and a
// store that swaps two stored files, or puts the old copy back under the new listing, gets
// a refusal that names the file, and nothing is restored in its place.
TEST_F(CliEndToEnd, EncryptedFilesOpenOnlyUnderTheirOwnNameAndTime) {
    cli.setEnv("CIRROVAULT_PASSPHRASE=secret words");
    ASSERT_EQ(run({"logon"}).code, 0);
    write("Documents/c.txt", "text of c\n");
    ASSERT_TRUE(FileSystem::setModifyTime(home.file("Documents/a.txt"), Date(1'600'000'000)));
    auto made = run({"task", "new", "Safe", "--source", home.file("Documents"), "--encrypt"});
    ASSERT_EQ(made.code, 0) << made.err;
    auto stored = [&](const std::string& name) {
        for (const auto& entry : storeFiles()) {
            std::string path = entry.substr(0, entry.rfind('='));
            if (path.ends_with("/Documents/" + name) && path.find("/History/") == std::string::npos)
                return path;
        }
        ADD_FAILURE() << name << " is not in the store";
        return std::string();
    };
    const std::string firstA = *FileSystem::readFile(stored("a.txt"));
    write("Documents/a.txt", "second text of a, longer\n");
    ASSERT_TRUE(FileSystem::setModifyTime(home.file("Documents/a.txt"), Date(1'700'000'000)));
    ASSERT_EQ(run({"backup", "Safe"}).code, 0);
    auto older = run({"restore", "Safe", "Documents/a.txt", "--version", "0", "--to", home.file("older")});
    ASSERT_EQ(older.code, 0) << older.out << older.err;
    EXPECT_EQ(read("older/Documents/a.txt"), "first text of a\n");

    // Puts other bytes under a's name, keeping the time the store lists for a.
    auto replaceA = [&](const std::string& bytes) {
        std::string a = stored("a.txt");
        Date listed = FileSystem::status(a)->modifyTime;
        ASSERT_TRUE(FileSystem::writeFileAtomically(a, bytes));
        ASSERT_TRUE(FileSystem::setModifyTime(a, listed));
    };
    const std::string secondA = *FileSystem::readFile(stored("a.txt"));
    for (const std::string& planted : {*FileSystem::readFile(stored("c.txt")), firstA}) {
        replaceA(planted);
        auto refused = run({"restore", "Safe", "Documents/a.txt", "--to", home.file("refused")});
        EXPECT_EQ(refused.code, 1);
        EXPECT_NE((refused.out + refused.err).find(home.file("refused/Documents/a.txt")), std::string::npos)
            << refused.out << refused.err;
        EXPECT_FALSE(FileSystem::exists(home.file("refused/Documents/a.txt")));
    }
    replaceA(secondA);
    ASSERT_EQ(run({"restore", "Safe", "Documents/a.txt", "--to", home.file("back")}).code, 0);
    EXPECT_EQ(read("back/Documents/a.txt"), "second text of a, longer\n");
}

TEST_F(CliEndToEnd, QuickFolderBackupReusesItsTaskAndScheduledTaskWaits) {
    auto first = run({"backup", home.file("Documents")});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.out.find("Making the task \"Documents\""), std::string::npos) << first.out;
    auto second = run({"backup", home.file("Documents") + "/"});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.out.find("Making the task"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("0 new or changed files"), std::string::npos) << second.out;

    auto weekly = run({"--json", "task", "new", "Weekly", "--source", home.file("Documents/letters"), "--schedule",
                       "weekly", "--weekday", "sat", "--time", "23:30"});
    ASSERT_EQ(weekly.code, 0) << weekly.err;
    EXPECT_EQ(weekly.out.find("firstRun"), std::string::npos) << weekly.out;
    auto shown = run({"--json", "task", "show", "Weekly"});
    EXPECT_NE(shown.out.find("weekly on Saturday at 23:30"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"lastBackup\":null"), std::string::npos) << shown.out;
}

// Every kind of bad input: one message, a non-zero code, and nothing lost.
TEST_F(CliEndToEnd, BadInputIsRefusedAndNothingIsLost) {
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    auto before = storeFiles();
    ASSERT_EQ(before.size(), 2u);

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    std::vector<Case> cases = {
        {{"backup", "Nope"}, 2, "no task named \"Nope\""},
        {{"restore", "Nope", "--to", home.file("x")}, 2, "no task named"},
        {{"task", "new", "X", "--source", home.file("missing")}, 2, "is not a folder"},
        {{"backup", home.file("missing") }, 2, "is not a folder"},
        {{"task", "new", "X", "--source", home.file("Documents"), "--schedule", "dates", "--from", "2025-02-30",
          "--until", "2025-03-02"}, 2, "bad date \"2025-02-30\""},
        {{"task", "new", "X", "--source", home.file("Documents"), "--schedule", "dates", "--from", "2025-03-02",
          "--until", "2025-03-01"}, 2, "ends"},
        {{"task", "new", "X", "--source", home.file("Documents"), "--time", "25:00"}, 2, "bad time"},
        {{"task", "new", "Docs", "--source", home.file("Documents")}, 2, "already exists"},
        {{"restore", "Docs", "Documents/none.txt", "--to", home.file("x")}, 2, "is not backed up"},
        {{"versions", "Docs", "Documents/a.txt", "--bogus"}, 2, ""},
        {{"options", "Minutes=soon"}, 2, "number of minutes"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty() || r.code == 2) << r.out;
    }

    cli.setEnv("CIRROVAULT_PASSWORD=wrong");
    auto wrong = run({"backup", "Docs"});
    EXPECT_EQ(wrong.code, 3);
    EXPECT_NE(wrong.err.find("refused"), std::string::npos) << wrong.err;
    cli.setEnv("CIRROVAULT_PASSWORD=correct horse");

    // A damaged options file is reported and left exactly as it was.
    auto options = run({"--json", "options"});
    ASSERT_EQ(options.code, 0) << options.err;
    auto fileAt = options.out.find("\"file\":\"") + 8;
    std::string file = options.out.substr(fileAt, options.out.find('"', fileAt) - fileAt);
    ASSERT_TRUE(FileSystem::writeFileAtomically(file, "<plist><dict><key>Min"));
    auto damaged = run({"options", "ReportWhenError=yes"});
    EXPECT_EQ(damaged.code, 6);
    EXPECT_NE(damaged.err.find("cannot be read"), std::string::npos) << damaged.err;
    EXPECT_EQ(FileSystem::readFile(file).value_or(""), "<plist><dict><key>Min");

    EXPECT_EQ(storeFiles(), before);
    auto list = run({"--json", "task", "list"});
    EXPECT_NE(list.out.find("\"name\":\"Docs\""), std::string::npos) << list.out;
}

// A damaged local file is reported and left as it is; it never makes the commands go on
// with another store, another account or another identity.
TEST_F(CliEndToEnd, DamagedLocalFilesNeverSwitchTheData) {
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    const auto stored = storeFiles();
    auto tasks = [&] { return run({"--json", "task", "list"}); };
    auto onlyDocs = [](const std::string& json) {
        return json.find("\"name\":\"Docs\"") != std::string::npos && json.find("Docs-2") == std::string::npos;
    };

    const std::string settings = home.configHome() + "/cirrovault/settings.plist";
    for (const std::string& damaged :
         {std::string("<plist><dict><key>ServiceURL"),
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Quota</key><string>1") +
              '\0' + "2</string></dict></plist>"}) {
        ASSERT_TRUE(FileSystem::writeFileAtomically(settings, damaged));
        auto refused = tasks();
        EXPECT_EQ(refused.code, 6) << refused.err;
        EXPECT_NE(refused.err.find(settings), std::string::npos) << refused.err;
        EXPECT_EQ(FileSystem::readFile(settings).value_or(""), damaged);
    }
    ASSERT_TRUE(FileSystem::removeItem(settings));

    // The identity comes back from its copy: no task of "another computer", no "Docs-2".
    const std::string identity = home.dataHome() + "/Cirrovault/Cirrovault Online Backup/PCInfo.dat";
    ASSERT_TRUE(FileSystem::writeFileAtomically(identity, "<plist><dict><key>PC"));
    auto again = run({"backup", home.file("Documents")});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(onlyDocs(tasks().out)) << tasks().out;
    EXPECT_NE(FileSystem::readFile(identity).value_or("").find("PC ID"), std::string::npos);

    // An emptied, then a foreign store.db: refused, the files untouched, until repair
    // rebuilds the account and its task list from what the store keeps.
    const std::string db = home.dataHome() + "/cirrovault/store/store.db";
    for (const std::string& damaged : {std::string(), std::string(8192, 'x')}) {
        ASSERT_TRUE(FileSystem::writeFileAtomically(db, damaged));
        auto refused = tasks();
        EXPECT_EQ(refused.code, 6) << refused.err;
        EXPECT_NE(refused.err.find("cirrovault repair"), std::string::npos) << refused.err;
        EXPECT_TRUE(FileSystem::readFile(db) == damaged) << "store.db was changed";
        EXPECT_EQ(storeFiles(), stored);
        auto repaired = run({"repair"});
        EXPECT_EQ(repaired.code, 0) << repaired.out << repaired.err;
        auto listed = tasks();
        EXPECT_EQ(listed.code, 0) << listed.err;
        EXPECT_TRUE(onlyDocs(listed.out)) << listed.out;
    }
    ASSERT_EQ(run({"restore", "Docs", "--to", home.file("back")}).code, 0);
    EXPECT_EQ(read("back/Documents/a.txt"), "first text of a\n");

    // A name the service could not hold is refused when the task is made.
    auto tooLong = run({"task", "new", std::string(300, 'n'), "--source", home.file("Documents")});
    EXPECT_EQ(tooLong.code, 2);
    EXPECT_NE(tooLong.err.find("at most 200 bytes"), std::string::npos) << tooLong.err;
}

// Changes to a task reach the service (a fresh process sees them) and old versions can
// be deleted one at a time.
TEST_F(CliEndToEnd, EditedTaskAndDeletedVersionsStaySo) {
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    write("Documents/a.txt", "second\n");
    FileSystem::setModifyTime(home.file("Documents/a.txt"), Date::now().addingTimeInterval(60));
    ASSERT_EQ(run({"backup", "Docs"}).code, 0);
    write("Documents/a.txt", "third\n");
    // Changes are told by the modification time in whole seconds: make this one later.
    FileSystem::setModifyTime(home.file("Documents/a.txt"), Date::now().addingTimeInterval(120));
    ASSERT_EQ(run({"backup", "Docs"}).code, 0);

    auto edited = run({"task", "edit", "Docs", "--rename", "Papers", "--schedule", "daily", "--time", "03:15",
                       "--exclude-folder", "letters", "--description", "my papers"});
    ASSERT_EQ(edited.code, 0) << edited.err;
    auto shown = run({"--json", "task", "show", "Papers"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("\"scheduleText\":\"daily at 03:15\""), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"excludeFolders\":[\"letters\"]"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"description\":\"my papers\""), std::string::npos) << shown.out;
    EXPECT_EQ(run({"task", "show", "Docs"}).code, 2);
    auto lastSource = run({"task", "edit", "Papers", "--remove-source", home.file("Documents")});
    EXPECT_EQ(lastSource.code, 2);
    EXPECT_NE(lastSource.err.find("at least one source"), std::string::npos) << lastSource.err;

    auto before = run({"--json", "versions", "Papers", "Documents/a.txt"});
    EXPECT_NE(before.out.find("\"version\":0"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("\"version\":1"), std::string::npos) << before.out;
    ASSERT_EQ(run({"versions", "delete", "Papers", "Documents/a.txt", "--version", "0"}).code, 0);
    EXPECT_EQ(run({"versions", "delete", "Papers", "Documents/a.txt", "--version", "0"}).code, 2);
    auto after = run({"--json", "versions", "Papers", "Documents/a.txt"});
    EXPECT_EQ(after.out.find("\"version\":0"), std::string::npos) << after.out;
    ASSERT_EQ(run({"restore", "Papers", "Documents/a.txt", "--version", "1", "--to", home.file("v1")}).code, 0);
    EXPECT_EQ(read("v1/Documents/a.txt"), "second\n");
}

// Names that read as one another's versions each keep their own, and each restores.
TEST_F(CliEndToEnd, LookAlikeNamesKeepAndRestoreTheirOwnVersions) {
    const std::vector<std::string> names{"n0", "n05", "n050"};
    auto body = [](const std::string& name, int change) { return name + std::string(change + 1, '#'); };
    for (const auto& name : names)
        write("Documents/" + name, body(name, 0));
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    for (int change = 1; change <= 2; ++change) {
        for (const auto& name : names)
            write("Documents/" + name, body(name, change));
        ASSERT_EQ(run({"backup", "Docs"}).code, 0);
    }
    for (const auto& name : names) {
        auto listed = run({"--json", "versions", "Docs", "Documents/" + name});
        ASSERT_EQ(listed.code, 0) << listed.err;
        std::vector<std::string> numbers;
        for (size_t at = 0; (at = listed.out.find("\"version\":", at)) != std::string::npos; ++at)
            numbers.push_back(listed.out.substr(at + 10, 1));
        ASSERT_EQ(numbers.size(), 2u) << name << ": " << listed.out;
        std::set<std::string> restored;
        for (const auto& number : numbers) {
            std::string to = home.file("v-" + name + "-" + number);
            auto done = run({"restore", "Docs", "Documents/" + name, "--version", number, "--to", to});
            ASSERT_EQ(done.code, 0) << done.err;
            restored.insert(FileSystem::readFile(to + "/Documents/" + name).value_or("<none>"));
        }
        EXPECT_EQ(restored, (std::set<std::string>{body(name, 0), body(name, 1)})) << name;
    }
}

// A task of another computer is shown as such, is not run here, and runs from here once
// it has been moved to a local folder.
TEST_F(CliEndToEnd, TaskOfAnotherComputerIsMovedHere) {
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    // This computer gets another identity: the task now belongs to "another" computer.
    std::string identity = home.dataHome() + "/Cirrovault/Cirrovault Online Backup/PCInfo.dat";
    std::string plist = FileSystem::readFile(identity).value_or("");
    auto at = plist.find("<string>", plist.find("PC ID"));
    ASSERT_NE(at, std::string::npos) << plist;
    plist.replace(at + 8, plist.find("</string>", at) - at - 8, "4242");
    ASSERT_TRUE(FileSystem::writeFileAtomically(identity, plist));

    auto refused = run({"backup", "Docs"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("task migrate"), std::string::npos) << refused.err;
    FileSystem::createDirectories(home.file("Moved/Documents"));
    write("Moved/Documents/new.txt", "here now");
    auto moved = run({"task", "migrate", "Docs", "--to", home.file("Moved")});
    ASSERT_EQ(moved.code, 0) << moved.err;
    EXPECT_NE(moved.out.find(home.file("Moved/Documents")), std::string::npos) << moved.out;
    ASSERT_EQ(run({"backup", "Docs"}).code, 0);
    ASSERT_EQ(run({"restore", "Docs", "Documents/new.txt", "--to", home.file("back")}).code, 0);
    EXPECT_EQ(read("back/Documents/new.txt"), "here now");
}

// Ctrl-C stops a run through its progress object; the next run goes on and the files
// come back byte for byte.
TEST_F(CliEndToEnd, InterruptedBackupEndsCleanlyAndTheNextRunCompletesIt) {
    FileSystem::createDirectories(home.file("Big"));
    uint32_t seed = 12345;
    // Few large files: the first "sending" line comes with a file that takes far longer
    // to store than Ctrl-C takes to reach the run.
    std::string block(32 << 20, '\0');
    for (auto& c : block)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < 4; ++i)
        write("Big/part" + std::to_string(i) + ".bin", "part " + std::to_string(i) + block);
    pid_t backup = cli.start({"--user", "alice", "backup", "--list", home.file("Big")});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cli.outputSoFar().find("sending") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(backup, SIGINT);
    auto cancelled = cli.finish(backup);
    if (cancelled.code == 0)
        GTEST_SKIP() << "the backup ended before Ctrl-C reached it";
    EXPECT_EQ(cancelled.code, 5) << cancelled.err;
    EXPECT_NE(cancelled.err.find("was cancelled"), std::string::npos) << cancelled.err;

    auto resumed = run({"backup", "Big"});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    ASSERT_EQ(run({"restore", "Big", "--to", home.file("back")}).code, 0);
    for (int i = 0; i < 4; ++i) {
        std::string name = "/part" + std::to_string(i) + ".bin";
        EXPECT_TRUE(read("back/Big" + name) == read("Big" + name)) << name;
    }
}

// SIGINT stops a restore in the middle of a file, and no half-written file is left.
TEST_F(CliEndToEnd, InterruptedRestoreLeavesNoPartialFile) {
    FileSystem::createDirectories(home.file("Big"));
    write("Big/large.bin", std::string(256 << 20, 'x'));
    write("Big/z.txt", "after the large one");
    ASSERT_EQ(run({"task", "new", "Big", "--source", home.file("Big")}).code, 0);
    pid_t restore = cli.start({"--user", "alice", "restore", "Big", "--to", home.file("back")});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!FileSystem::exists(home.file("back/Big")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(restore, SIGINT);
    auto stopped = cli.finish(restore);
    if (stopped.code == 0)
        GTEST_SKIP() << "the restore ended before Ctrl-C reached it";
    EXPECT_EQ(stopped.code, 5) << stopped.err;
    EXPECT_NE(stopped.err.find("the restore was cancelled; 0 of 2 files restored"), std::string::npos) << stopped.err;
    EXPECT_EQ(FileSystem::listDirectory(home.file("back/Big")).value_or(std::vector<std::string>{}),
              std::vector<std::string>{});
}

// `service enable` writes a unit that runs this very program and asks the user manager
// to enable it; a manager that refuses leaves the unit written and says what to type.
// A stand-in systemctl records what it was asked.
TEST_F(CliEndToEnd, ServiceEnableWritesTheUnitAndAsksTheUserManager) {
    std::string calls = home.file("systemctl-calls");
    FileSystem::createDirectories(home.file("bin"));
    write("bin/systemctl", "#!/bin/sh\necho \"$*\" >> " + calls + "\nexit ${FAKE_SYSTEMCTL_EXIT:-0}\n");
    chmod(home.file("bin/systemctl").c_str(), 0755);
    cli.setEnv("PATH=" + home.file("bin") + ":/usr/bin:/bin");
    std::string unit = home.configHome() + "/systemd/user/cirrovault.service";

    auto enabled = cli.run({"service", "enable"});
    ASSERT_EQ(enabled.code, 0) << enabled.err;
    std::string text = read(unit.substr(home.path().size() + 1));
    char program[4096];
    ASSERT_NE(realpath(CIRROVAULT_BINARY, program), nullptr);
    EXPECT_NE(text.find("\nExecStart=" + std::string(program) + " daemon\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("@BINDIR@"), std::string::npos);
    EXPECT_EQ(FileSystem::readFile(calls).value_or(""), "--user daemon-reload\n--user enable --now cirrovault.service\n");

    auto disabled = cli.run({"--json", "service", "disable"});
    ASSERT_EQ(disabled.code, 0) << disabled.err;
    EXPECT_FALSE(FileSystem::exists(unit));

    FileSystem::removeItem(calls);
    cli.setEnv("FAKE_SYSTEMCTL_EXIT=1");
    auto refused = cli.run({"service", "enable"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("systemctl --user enable --now cirrovault.service"), std::string::npos) << refused.err;
    EXPECT_TRUE(FileSystem::exists(unit));
    FileSystem::removeItem(calls);
    EXPECT_EQ(cli.run({"service", "enable", "--write-only"}).code, 0);
    EXPECT_FALSE(FileSystem::exists(calls));
}

// Under a Type=notify unit the service manager learns when the daemon is ready and when
// it stops, and its watchdog is fed while the daemon waits.
TEST_F(CliEndToEnd, DaemonTellsTheServiceManagerReadyAliveAndStopping) {
    ASSERT_EQ(run({"logon"}).code, 0);
    std::string path = home.file("notify");
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    cli.setEnv("NOTIFY_SOCKET=" + path);
    cli.setEnv("WATCHDOG_USEC=400000");
    pid_t daemon = cli.start({"--user", "alice", "daemon", "--now"});
    std::string heard;
    auto hear = [&](const std::string& what, int times) {
        auto count = [&] {
            int n = 0;
            for (size_t at = heard.find(what); at != std::string::npos; at = heard.find(what, at + 1))
                ++n;
            return n;
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count() < times && std::chrono::steady_clock::now() < deadline) {
            pollfd p{sock, POLLIN, 0};
            char buffer[256];
            if (poll(&p, 1, 200) == 1)
                if (ssize_t n = recv(sock, buffer, sizeof buffer, 0); n > 0)
                    heard.append(buffer, static_cast<size_t>(n)).push_back('\n');
        }
        return count() >= times;
    };
    EXPECT_TRUE(hear("READY=1", 1)) << heard;
    EXPECT_TRUE(hear("WATCHDOG=1", 3)) << heard;
    EXPECT_EQ(heard.find("STOPPING=1"), std::string::npos);
    kill(daemon, SIGTERM);
    EXPECT_TRUE(hear("STOPPING=1", 1)) << heard;
    EXPECT_EQ(cli.finish(daemon).code, 0);
    close(sock);
}

// Waits (bounded) for a started process to print marker after its first `from` bytes;
// false when it never did.
bool waitForOutput(const CliRunner& cli, const std::string& marker, int seconds, size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (cli.outputSoFar().find(marker, from) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return cli.outputSoFar().find(marker, from) != std::string::npos;
}

// The daemon holds the account only while it runs a task: beside an idle daemon a user
// edits a task, sets an option and backs up, and the daemon takes the edited schedule up
// and runs the task at its new time. A second daemon is refused; SIGTERM stops it in
// order and frees the account.
TEST_F(CliEndToEnd, CommandsWorkBesideAnIdleDaemon) {
    ASSERT_EQ(run({"logon"}).code, 0);
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents"), "--schedule", "daily", "--time",
                   "03:15"}).code, 0);
    pid_t daemon = cli.start({"--user", "alice", "daemon", "--now"});
    ASSERT_TRUE(waitForOutput(cli, "scheduler running", 20)) << cli.outputSoFar();

    CliRunner other(home.file("scratch/other"));
    FileSystem::createDirectories(home.file("scratch/other"));
    other.setEnv("CIRROVAULT_PASSWORD=correct horse");
    auto second = other.run({"--user", "alice", "daemon", "--now"});
    EXPECT_EQ(second.code, 4);
    EXPECT_NE(second.err.find(std::to_string(daemon)), std::string::npos) << second.err;
    auto status = other.run({"--user", "alice", "--json", "status"});
    EXPECT_NE(status.out.find("\"daemonPid\":" + std::to_string(daemon)), std::string::npos) << status.out;

    auto options = other.run({"--user", "alice", "options", "ReportWhenError=no"});
    EXPECT_EQ(options.code, 0) << options.err;
    // The daemon runs it, and the command follows the run to its end.
    auto backup = other.run({"--user", "alice", "backup", "Docs"});
    EXPECT_EQ(backup.code, 0) << backup.err;
    EXPECT_NE(backup.out.find("queued in the daemon (process " + std::to_string(daemon)), std::string::npos)
        << backup.out;
    EXPECT_NE(backup.out.find("Backed up \"Docs\""), std::string::npos) << backup.out;
    EXPECT_TRUE(waitForOutput(cli, "ended \"Docs\": succeeded", 5)) << cli.outputSoFar();
    size_t seen = cli.outputSoFar().size();

    // The next whole minute, with time left to make the change before it comes; the
    // daemon finds the slot due within that minute.
    time_t now = time(nullptr);
    if (now % 60 > 45) {
        std::this_thread::sleep_for(std::chrono::seconds(61 - now % 60));
        now = time(nullptr);
    }
    time_t next = now + 60;
    struct tm at{};
    localtime_r(&next, &at);
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", at.tm_hour, at.tm_min);
    auto edited = other.run({"--user", "alice", "task", "edit", "Docs", "--time", hhmm});
    ASSERT_EQ(edited.code, 0) << edited.err;

    EXPECT_TRUE(waitForOutput(cli, "options changed", 20)) << cli.outputSoFar();
    EXPECT_TRUE(waitForOutput(cli, "task list changed", 20)) << cli.outputSoFar();
    EXPECT_TRUE(waitForOutput(cli, "ended \"Docs\": succeeded", 100, seen)) << cli.outputSoFar();

    kill(daemon, SIGTERM);
    auto stopped = cli.finish(daemon);
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("started \"Docs\""), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("stopped"), std::string::npos) << stopped.out;
    EXPECT_EQ(other.run({"--user", "alice", "backup", "Docs"}).code, 0);
}

// The control socket is open from the logon on: during the scheduler's start delay a
// backup is already the daemon's run, not a second process beside it.
TEST_F(CliEndToEnd, BackupDuringTheDaemonsStartDelayIsTheDaemonsRun) {
    ASSERT_EQ(run({"logon"}).code, 0);
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    pid_t daemon = cli.start({"--user", "alice", "daemon"});
    ASSERT_TRUE(waitForOutput(cli, "scheduled backups start in", 20)) << cli.outputSoFar();

    CliRunner other(home.file("scratch/other"));
    FileSystem::createDirectories(home.file("scratch/other"));
    other.setEnv("CIRROVAULT_PASSWORD=correct horse");
    auto backup = other.run({"--user", "alice", "backup", "Docs"});
    EXPECT_EQ(backup.code, 0) << backup.err;
    EXPECT_NE(backup.out.find("in the daemon (process " + std::to_string(daemon)), std::string::npos)
        << backup.out;
    EXPECT_NE(backup.out.find("Backed up \"Docs\""), std::string::npos) << backup.out;

    kill(daemon, SIGTERM);
    auto stopped = cli.finish(daemon);
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("ended \"Docs\": succeeded"), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find("scheduler running"), std::string::npos) << stopped.out;
}

// The files below folder (recursively) whose name ends with suffix.
std::vector<std::string> filesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& name : FileSystem::listDirectory(folder).value_or(std::vector<std::string>{})) {
        std::string path = folder + "/" + name;
        if (FileSystem::isDirectory(path)) {
            auto below = filesEndingWith(path, suffix);
            found.insert(found.end(), below.begin(), below.end());
        } else if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(path);
        }
    }
    return found;
}

// Beside a running daemon `backup NAME` is the daemon's run, with the run's own result:
// JSON for scripts, exit 1 for a failed run. A daemon killed outright leaves its socket,
// which the next command removes and does not wait on; an account whose engine does not
// answer is still refused with exit 4.
TEST_F(CliEndToEnd, BackupBesideTheDaemonIsTheDaemonsRun) {
    ASSERT_EQ(run({"logon"}).code, 0);
    ASSERT_EQ(run({"task", "new", "Docs", "--source", home.file("Documents")}).code, 0);
    FileSystem::createDirectories(home.file("Gone"));
    write("Gone/g.txt", "soon gone");
    ASSERT_EQ(run({"task", "new", "Gone", "--source", home.file("Gone")}).code, 0);
    ASSERT_TRUE(FileSystem::removeAll(home.file("Gone")));
    pid_t daemon = cli.start({"--user", "alice", "daemon", "--now"});
    ASSERT_TRUE(waitForOutput(cli, "scheduler running", 20)) << cli.outputSoFar();
    auto sockets = filesEndingWith(home.file("run"), ".sock");
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(FileSystem::status(sockets[0])->mode & 0777, 0600u);

    CliRunner other(home.file("scratch/other"));
    FileSystem::createDirectories(home.file("scratch/other"));
    other.setEnv("CIRROVAULT_PASSWORD=correct horse");
    write("Documents/new.txt", "new since the first run");
    auto json = other.run({"--user", "alice", "--json", "backup", "Docs"});
    EXPECT_EQ(json.code, 0) << json.err;
    auto doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << json.out;
    EXPECT_EQ(doc["state"], "succeeded");
    EXPECT_EQ(doc["filesSent"], 1);
    auto failed = other.run({"--user", "alice", "backup", "Gone"});
    EXPECT_EQ(failed.code, 1) << failed.err;
    EXPECT_NE(failed.err.find(home.file("Gone")), std::string::npos) << failed.err;
    EXPECT_TRUE(waitForOutput(cli, "ended \"Gone\": failed", 5)) << cli.outputSoFar();

    // Ctrl-C on the command stops the daemon's run of it.
    FileSystem::createDirectories(home.file("Big"));
    std::string block(32 << 20, '\0');
    uint32_t seed = 99;
    for (auto& c : block)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < 3; ++i)
        write("Big/part" + std::to_string(i) + ".bin", block + std::to_string(i));
    ASSERT_EQ(other.run({"--user", "alice", "task", "new", "Big", "--source", home.file("Big"), "--schedule", "daily",
                         "--time", "03:15"}).code, 0);
    pid_t big = other.start({"--user", "alice", "backup", "--list", "Big"});
    waitForOutput(other, "sending", 20);
    kill(big, SIGINT);
    auto cancelled = other.finish(big);
    if (cancelled.code != 0) {
        EXPECT_EQ(cancelled.code, 5) << cancelled.err;
        EXPECT_NE(cancelled.err.find("was cancelled"), std::string::npos) << cancelled.err;
        EXPECT_TRUE(waitForOutput(cli, "ended \"Big\": cancelled", 5)) << cli.outputSoFar();
    }

    kill(daemon, SIGKILL);
    cli.finish(daemon);
    ASSERT_EQ(filesEndingWith(home.file("run"), ".sock"), sockets);
    auto alone = other.run({"--user", "alice", "backup", "Docs"});
    EXPECT_EQ(alone.code, 0) << alone.err;
    EXPECT_EQ(alone.out.find("daemon"), std::string::npos) << alone.out;
    EXPECT_TRUE(filesEndingWith(home.file("run"), ".sock").empty());

    // An engine that holds the account without a socket (one that is running a task).
    auto locks = filesEndingWith(home.dataHome(), "cirrovault-daemon.lock");
    ASSERT_EQ(locks.size(), 1u);
    std::string folder = locks[0].substr(0, locks[0].rfind('/'));
    pid_t holder = 0;
    auto daemonLock = cli::RunLock::acquire(folder, &holder, cli::RunLock::kDaemonFile);
    auto runLock = cli::RunLock::acquire(folder, &holder);
    ASSERT_TRUE(daemonLock && runLock);
    auto busy = other.run({"--user", "alice", "backup", "Docs"});
    EXPECT_EQ(busy.code, 4) << busy.err;
    EXPECT_NE(busy.err.find(std::to_string(getpid())), std::string::npos) << busy.err;
}

// What a shell command printed (stdout and stderr), and whether it succeeded.
std::pair<bool, std::string> shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {false, ""};
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int status = ::pclose(pipe);
    return {status == 0, output};
}

void collect(const std::string& path, std::vector<std::string>& found) {
    found.push_back(path);
    if (FileSystem::isDirectory(path))
        for (const auto& name : FileSystem::listDirectory(path).value_or(std::vector<std::string>{}))
            collect(path + "/" + name, found);
}

// Another local user reads nothing of the store, the settings or the kept account, and
// cannot put a file among them, even with every folder above open and a umask of 000.
TEST_F(CliEndToEnd, AnotherUserReadsNothingWhateverTheUmask) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "acting as another user needs root and setpriv";
    for (const std::string& folder : {home.path(), home.dataHome(), home.configHome(),
                                      home.file("Documents"), home.file("Documents/letters")})
        ASSERT_TRUE(FileSystem::setPermissions(folder, 0755));
    {
        UmaskScope open(0);
        ASSERT_EQ(run({"logon"}).code, 0);
        ASSERT_TRUE(NimboSetting::SetSettingValueForKey("SMTPURL", "smtps://mailer:s3cret@mail.example.org"));
        auto backup = run({"backup", home.file("Documents")});
        ASSERT_EQ(backup.code, 0) << backup.err;
    }
    const std::string data = home.dataHome() + "/cirrovault", config = home.configHome() + "/cirrovault";
    EXPECT_EQ(openToOthers(data + "/store"), std::vector<std::string>{});
    EXPECT_EQ(openToOthers(config), std::vector<std::string>{});
    EXPECT_EQ(permissionsOf(data), 0700u);

    std::vector<std::string> paths;
    collect(data, paths);
    collect(config, paths);
    ASSERT_TRUE(std::find(paths.begin(), paths.end(), config + "/settings.plist") != paths.end());
    ASSERT_TRUE(std::find(paths.begin(), paths.end(), data + "/store/store.db") != paths.end());
    std::string probe = "for p in \"$@\"; do if [ -d \"$p\" ]; then ls \"$p\" >/dev/null 2>&1 && echo \"listed $p\";"
                        " (: > \"$p/intruder\") 2>/dev/null && echo \"wrote in $p\";"
                        " else cat \"$p\" >/dev/null 2>&1 && echo \"read $p\"; fi; done; true";
    std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '" + probe + "' sh";
    for (const auto& path : paths)
        command += " '" + path + "'";
    auto [ran, output] = shell(command);
    ASSERT_TRUE(ran) << output;
    EXPECT_EQ(output, "") << "another user reached these";
}

TEST_F(CliEndToEnd, PlainWebDavLogonWarnsBeforeSendingThePassword) {
    auto local = run({"logon"});
    ASSERT_EQ(local.code, 0) << local.err;
    EXPECT_EQ(local.err.find("plain HTTP"), std::string::npos) << local.err;

    // Nothing listens there, so the logon goes on retrying until it is stopped.
    std::string url = "webdav://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/dav/";
    pid_t pid = cli.start({"--user", "alice", "--service", url, "logon"});
    std::string warning = "Warning: " + url + " is plain HTTP";
    std::string err;
    for (int i = 0; i < 100 && err.find(warning) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        err = read("scratch/run2.err");
    }
    ::kill(pid, SIGTERM);
    cli.finish(pid);
    EXPECT_NE(err.find(warning), std::string::npos) << err;
}

// With a desktop keyring on the session bus (a private one here), the account's password
// goes there and the file keeps only the user's name; later commands find it there.
TEST_F(CliEndToEnd, AccountIsKeptInTheDesktopKeyringWhenOneAnswers) {
    if (::access("/usr/bin/dbus-run-session", X_OK) != 0 || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
        GTEST_SKIP() << "no private session bus and keyring to test with";
    std::string runtime = home.file("runtime");
    ASSERT_TRUE(FileSystem::createDirectories(runtime));
    // The keyring daemon runs in the foreground of this session only and is stopped by it.
    std::string script = home.file("scratch/keyring.sh");
    ASSERT_TRUE(FileSystem::writeFileAtomically(script,
        "export XDG_RUNTIME_DIR='" + runtime + "'\n"
        "unset CIRROVAULT_KEYRING\n"
        // A login keyring is made and unlocked with this password, as at a desktop logon.
        "printf 'unlock' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
        "keyring=$!\n"
        // Waits for the daemon to come up on the bus, not for any schedule.
        "for i in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus"
        " /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets"
        " 2>/dev/null | grep -q true && break; sleep 0.1; done\n"
        "[ \"$i\" = 100 ] && { echo no-keyring; kill $keyring; exit 0; }\n"
        "CIRROVAULT_PASSWORD='correct horse' '" CIRROVAULT_BINARY "' --user alice logon; rc=$?\n"
        "CIRROVAULT_PASSWORD= '" CIRROVAULT_BINARY "' --user alice status || rc=$?\n"
        "kill $keyring; wait $keyring\n"
        "exit $rc\n"));
    auto [ok, output] = shell("/usr/bin/dbus-run-session -- /bin/sh '" + script + "'");
    if (output.find("no-keyring") != std::string::npos)
        GTEST_SKIP() << "the private keyring did not start";
    ASSERT_TRUE(ok) << output;
    EXPECT_NE(output.find("kept for the daemon and later commands in the desktop keyring"), std::string::npos)
        << output;
    EXPECT_NE(output.find("secrets     desktop keyring"), std::string::npos) << output;
    auto file = FileSystem::readFile(home.configHome() + "/cirrovault/passwords.plist").value_or("");
    EXPECT_NE(file.find("alice"), std::string::npos);
    EXPECT_EQ(file.find("correct horse"), std::string::npos) << file;
}

// A source folder that went away: the run fails by name (exit 1), and status tells the
// last run's result and its error, not "never".
TEST_F(CliEndToEnd, MissingSourceFailsTheRunAndStatusSaysSo) {
    ASSERT_EQ(run({"backup", home.file("Documents")}).code, 0);
    ASSERT_EQ(::rename(home.file("Documents").c_str(), home.file("Moved").c_str()), 0);
    auto failed = run({"backup", "Documents"});
    EXPECT_EQ(failed.code, 1) << failed.out;
    EXPECT_NE(failed.err.find(home.file("Documents")), std::string::npos) << failed.err;
    auto status = run({"status"});
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("failed"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("last error: "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(home.file("Documents")), std::string::npos) << status.out;
}

// Without a terminal nobody can end a count-down: an unreachable service ends the command
// with exit 3 after its few attempts, SIGTERM ends it within a second, and the daemon
// keeps trying on its own, saying so, until it is stopped.
TEST_F(CliEndToEnd, UnreachableServiceEndsInSecondsAndSignalsAreHeard) {
    using Clock = std::chrono::steady_clock;
    const std::string nowhere = "webdav://127.0.0.1:1/";
    CliRunner other(home.file("scratch/daemon"));
    FileSystem::createDirectories(home.file("scratch/daemon"));
    other.setEnv("CIRROVAULT_PASSWORD=correct horse");
    pid_t daemon = other.start({"--user", "alice", "--service", nowhere, "daemon", "--now"});
    auto started = Clock::now();
    auto refused = run({"--service", nowhere, "backup", "Documents"});
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_NE(refused.err.find("cannot be reached"), std::string::npos) << refused.err;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));

    auto stopsAtOnce = [&](CliRunner& runner, pid_t pid, int expected) {
        auto signalled = Clock::now();
        kill(pid, SIGTERM);
        auto result = runner.finish(pid);
        EXPECT_EQ(result.code, expected) << result.err;
        EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(1500));
        return result;
    };
    pid_t backup = cli.start({"--user", "alice", "--service", nowhere, "backup", "Documents"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // between the attempts
    stopsAtOnce(cli, backup, 5);

    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (other.outputSoFar().find("trying again in 30 seconds") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(other.outputSoFar().find("cannot be reached"), std::string::npos) << other.outputSoFar();
    stopsAtOnce(other, daemon, 0);
}

} // namespace
} // namespace cirrovault::test
