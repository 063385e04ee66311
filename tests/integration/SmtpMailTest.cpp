#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/LoopbackPort.h"
#include "common/TempHome.h"
#include "platform/framework/NimboSetting.h"
#include "platform/framework/PasswordMan.h"
#include "platform/os/ResultCodes.h"
#include "platform/framework/TransferApiUtil.h"
#include "platform/os/FileSystem.h"

extern char** environ;

namespace cirrovault {
namespace {

// The distribution's interpreter: the SMTP sink is its package, not a pip install.
const char* const Python = "/usr/bin/python3";

TransferApiUtil& api() { return TransferApiUtil::shareTransferApiUtil(); }

// A real SMTP server on 127.0.0.1 that puts every message it takes into a Maildir, offers
// AUTH without STARTTLS, and notes every AUTH it is sent.
const char* const Server = R"(
import asyncio, sys
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import SMTP, AuthResult
port, log, maildir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def note(server, session, envelope, mechanism, data):
    with open(log, "a") as f:
        f.write(mechanism + "\n")
    return AuthResult(success=True)
loop = asyncio.new_event_loop()
loop.run_until_complete(loop.create_server(
    lambda: SMTP(Mailbox(maildir), authenticator=note, auth_require_tls=False), "127.0.0.1", port))
loop.run_forever()
)";

class SmtpMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(Python, X_OK) != 0 ||
            std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
            GTEST_SKIP() << "no SMTP server to test with: install python3-aiosmtpd";
        TransferApiUtil::releaseTransferApiUtil();
        std::string port = std::to_string(port_);
        const char* argv[] = {Python, "-c", Server, port.c_str(), authLog_.c_str(), maildir_.c_str(), nullptr};
        ASSERT_EQ(::posix_spawn(&server_, Python, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        // Waits for the server process to come up, not for any schedule.
        for (int i = 0; i < 200 && !test::acceptsOnLoopback(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(test::acceptsOnLoopback(port_)) << "the SMTP server did not start";
        ASSERT_TRUE(NimboSetting::SetSettingValueForKey("SMTPURL", "smtp://127.0.0.1:" + std::to_string(port_)));
        ASSERT_TRUE(NimboSetting::SetSettingValueForKey("SMTPFrom", "backup@example.org"));
    }
    void TearDown() override {
        if (server_ > 0 && ::kill(server_, SIGTERM) == 0)
            ::waitpid(std::exchange(server_, 0), nullptr, 0);
        TransferApiUtil::releaseTransferApiUtil();
    }

    test::TempHome home_;
    std::string maildir_ = home_.file("maildir"), authLog_ = home_.file("auth.log");
    int port_ = test::unusedLoopbackPort();
    pid_t server_ = 0;
};

TEST_F(SmtpMailTest, ReportIsDeliveredToEveryRecipientAndAPasswordIsNeverSentWithoutTls) {
    std::string body = "Task \"Docs\" finished.\n.\nA line with a lone dot above.\nS\xC3\xA9same";
    ASSERT_EQ(api().SendEmailToUser("one@example.org, two@example.org",
                                  "Backup finished: \xE2\x9C\x93", body),
              ResultCode::Success);
    auto messages = FileSystem::listDirectory(maildir_ + "/new").value_or(std::vector<std::string>{});
    ASSERT_EQ(messages.size(), 1u);
    messages[0] = FileSystem::readFile(maildir_ + "/new/" + messages[0]).value_or("");
    // The lone dot did not end the message early.
    for (const char* part : {"X-MailFrom: backup@example.org", "X-RcptTo: one@example.org, two@example.org",
                             "Subject: =?UTF-8?B?", "Message-ID: <", "Task \"Docs\" finished.",
                             "A line with a lone dot above.", "S=C3=A9same"})
        EXPECT_NE(messages[0].find(part), std::string::npos) << part;
    EXPECT_FALSE(FileSystem::exists(home_.dataHome() + "/cirrovault/outbox"));

    // Not sent, so kept: the report is not lost, and the password (typed into the URL,
    // then kept apart) went nowhere; the server notes every AUTH, so one look at the end.
    ASSERT_TRUE(NimboSetting::SetSettingValueForKey(
        "SMTPURL", "smtp://mailer:s3cret@127.0.0.1:" + std::to_string(port_)));
    ASSERT_EQ(api().SendEmailToUser("one@example.org", "Backup finished", "Body"), ResultCode::Success);
    ASSERT_TRUE(NimboSetting::SetSettingValueForKey("SMTPURL", "smtp://mailer@127.0.0.1:" + std::to_string(port_)));
    ASSERT_TRUE(PasswordMan().SetMailPassword("s3cret"));
    ASSERT_EQ(api().SendEmailToUser("one@example.org", "Backup finished", "Body"), ResultCode::Success);
    EXPECT_FALSE(FileSystem::exists(authLog_)) << FileSystem::readFile(authLog_).value_or("");
    EXPECT_EQ(FileSystem::listDirectory(home_.dataHome() + "/cirrovault/outbox/unknown").value_or(
                  std::vector<std::string>{}).size(), 2u);
    EXPECT_EQ(FileSystem::listDirectory(maildir_ + "/new").value_or(std::vector<std::string>{}).size(), 1u);
}

} // namespace
} // namespace cirrovault
