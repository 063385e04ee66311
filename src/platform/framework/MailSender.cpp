#include "platform/framework/MailSender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include "platform/framework/FileCrypto.h"
#include "platform/framework/NimboSetting.h"
#include "platform/framework/PasswordMan.h"
#include "platform/os/ResultCodes.h"
#include "platform/os/Calendar.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Host.h"
#include "platform/os/SecretMemory.h"
#include "platform/os/SystemLog.h"

namespace cirrovault {

namespace {

constexpr size_t QuotedLineLimit = 76;
constexpr size_t EncodedWordBytes = 45; // 60 base64 characters in each encoded word

bool isPlainAddress(const std::string& address) {
    auto at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : address) {
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' ||
            c == ';' || c == '"')
            return false;
    }
    return true;
}

std::string singleLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

size_t readMessage(char* buffer, size_t size, size_t count, void* userData) {
    auto* reader = static_cast<std::pair<const std::string*, size_t>*>(userData);
    size_t left = reader->first->size() - reader->second;
    size_t n = std::min(left, size * count);
    std::copy_n(reader->first->data() + reader->second, n, buffer);
    reader->second += n;
    return n;
}

// Whether the URL carries a user name or password (smtp://user:password@host).
bool hasCredentials(const std::string& url) {
    CURLU* parts = curl_url();
    if (!parts)
        return true; // cannot tell: the safe answer
    bool found = true;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        found = false;
        for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
            char* text = nullptr;
            if (curl_url_get(parts, part, &text, 0) == CURLUE_OK && text && *text)
                found = true;
            curl_free(text);
        }
    }
    curl_url_cleanup(parts);
    return found;
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return FileCrypto::toHex(raw.data(), raw.size());
}

} // namespace

std::vector<std::string> MailSender::splitRecipients(const std::string& toAddress) {
    std::vector<std::string> out;
    std::string current;
    auto take = [&] {
        if (!current.empty())
            out.push_back(current);
        current.clear();
    };
    for (char c : toAddress) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t')
            take();
        else
            current += c;
    }
    take();
    for (const auto& address : out) {
        if (!isPlainAddress(address))
            return {};
    }
    return out;
}

std::string MailSender::quotedPrintable(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    // Lines split on CRLF, CR or LF; each goes out ending in CRLF.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    std::string out;
    for (const std::string& line : lines) {
        std::string current;
        for (size_t i = 0; i < line.size(); ++i) {
            auto c = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            std::string token = literal ? std::string(1, static_cast<char>(c))
                                        : std::string{'=', hex[c >> 4], hex[c & 15]};
            // One column is kept for the "=" of a soft line break.
            if (current.size() + token.size() > QuotedLineLimit - 1) {
                out += current + "=\r\n";
                current.clear();
            }
            // A line starting with "." could be taken for the end of an SMTP message.
            if (current.empty() && c == '.')
                token = "=2E";
            current += token;
        }
        out += current + "\r\n";
    }
    return out;
}

std::string MailSender::encodeHeaderText(const std::string& text) {
    std::string flat = singleLine(text);
    bool plain = true;
    for (unsigned char c : flat) {
        if (c < 0x20 || c > 0x7e)
            plain = false;
    }
    if (plain)
        return flat;
    std::string out;
    size_t i = 0;
    while (i < flat.size()) {
        size_t end = std::min(flat.size(), i + EncodedWordBytes);
        // Never split a UTF-8 sequence between two encoded words.
        while (end < flat.size() && end > i + 1 &&
               (static_cast<unsigned char>(flat[end]) & 0xC0) == 0x80)
            --end;
        std::string word = flat.substr(i, end - i);
        std::string b64(sodium_base64_ENCODED_LEN(word.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(word.data()),
                          word.size(), sodium_base64_VARIANT_ORIGINAL);
        b64.resize(std::strlen(b64.c_str()));
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + b64 + "?=";
        i = end;
    }
    return out;
}

std::string MailSender::rfc5322Date(Date date) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto seconds = static_cast<time_t>(std::floor(date.timeIntervalSince1970()));
    struct tm local {};
    localtime_r(&seconds, &local);
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    offset = std::labs(offset);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", days[local.tm_wday % 7],
                       local.tm_mday, months[local.tm_mon % 12], local.tm_year + 1900,
                       local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
}

std::string MailSender::composeMessage(const std::string& from,
                                       const std::vector<std::string>& recipients,
                                       const std::string& subject, const std::string& body,
                                       Date date, const std::string& messageID) {
    std::string to;
    for (const auto& address : recipients)
        to += (to.empty() ? "" : ", ") + address;
    std::string message;
    message += "Date: " + rfc5322Date(date) + "\r\n";
    message += "From: " + singleLine(from) + "\r\n";
    message += "To: " + singleLine(to) + "\r\n";
    message += "Subject: " + encodeHeaderText(subject) + "\r\n";
    message += "Message-ID: " + singleLine(messageID) + "\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: quoted-printable\r\n";
    message += "\r\n";
    message += quotedPrintable(body);
    return message;
}

bool MailSender::sendSmtp(const std::string& url, const std::string& from,
                          const std::vector<std::string>& recipients, const std::string& message,
                          std::string& failure, const std::string& password) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) {
        failure = "libcurl could not start";
        return false;
    }
    curl_slist* rcpt = nullptr;
    for (const auto& address : recipients)
        rcpt = curl_slist_append(rcpt, ("<" + address + ">").c_str());
    std::pair<const std::string*, size_t> reader{&message, 0};
    char error[CURL_ERROR_SIZE] = {};
    std::string mailFrom = "<" + from + ">";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // A password must never cross the network in clear: with credentials the session is
    // TLS (smtps, or STARTTLS the server must offer) or nothing is sent at all. Without
    // them, a plain relay on this machine or network may still take the report.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     static_cast<long>(hasCredentials(url) || !password.empty() ? CURLUSESSL_ALL
                                                                               : CURLUSESSL_TRY));
    if (!password.empty())
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK)
        failure = error[0] ? error : curl_easy_strerror(result);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
}

bool MailSender::splitServerURL(const std::string& url, std::string& withoutPassword,
                                std::string& password) {
    CURLU* parts = curl_url();
    if (!parts)
        return false;
    bool usable = false;
    char* text = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_SCHEME, &text, 0) == CURLUE_OK && text &&
        (std::strcmp(text, "smtp") == 0 || std::strcmp(text, "smtps") == 0)) {
        curl_free(text);
        text = nullptr;
        password.clear();
        if (curl_url_get(parts, CURLUPART_PASSWORD, &text, CURLU_URLDECODE) == CURLUE_OK && text)
            password = text;
        curl_free(text);
        text = nullptr;
        curl_url_set(parts, CURLUPART_PASSWORD, nullptr, 0);
        if (curl_url_get(parts, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            withoutPassword = text;
            // The parser adds a "/" the user did not type; an SMTP URL has no path to end.
            if (withoutPassword.ends_with('/') && !url.ends_with('/'))
                withoutPassword.pop_back();
            usable = true;
        }
    }
    curl_free(text);
    curl_url_cleanup(parts);
    return usable;
}

std::string MailSender::outboxFolder(const std::string& customerID) {
    bool usable = !customerID.empty() && customerID != "." && customerID != ".." &&
                  customerID.find('/') == std::string::npos &&
                  customerID.find('\0') == std::string::npos;
    return Host::applicationSupportFolder() + "/cirrovault/outbox/" +
           (usable ? customerID : std::string("unknown"));
}

std::optional<std::string> MailSender::keepInOutbox(const std::string& customerID,
                                                    const std::string& message) {
    static std::atomic<uint32_t> counter{0};
    std::string folder = outboxFolder(customerID);
    if (!FileSystem::createDirectories(folder))
        return std::nullopt;
    DateComponents now = Calendar::components(Date::now());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Time for the reader, a counter for order within a second, a few random digits
        // so that two processes never pick the same name.
        std::string path = fmt::format("{}/{:04}{:02}{:02}-{:02}{:02}{:02}-{:04}-{}.eml", folder,
                                       now.year, now.month, now.day, now.hour, now.minute,
                                       static_cast<int>(now.second), ++counter % 10000,
                                       randomHex(2));
        if (FileSystem::exists(path))
            continue;
        if (!FileSystem::writePrivateFileAtomically(path, message))
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

int64_t MailSender::send(const std::string& toAddress, const std::string& subject,
                         const std::string& body, const std::string& customerID) {
    std::vector<std::string> recipients = splitRecipients(toAddress);
    if (recipients.empty()) {
        SystemLog::write("Error: report mail has no usable recipient address: " +
                         singleLine(toAddress));
        return ResultCode::MailFailed;
    }
    std::string host = Host::name();
    std::string from = NimboSetting::GetSettingValueForKey("SMTPFrom", "");
    if (from.empty())
        from = "cirrovault@" + (host.empty() ? std::string("localhost") : host);
    if (!isPlainAddress(from)) {
        SystemLog::write("Error: the setting SMTPFrom is not a plain address: " + singleLine(from));
        from = "cirrovault@localhost";
    }
    Date now = Date::now();
    std::string messageID = fmt::format("<{}.{}@{}>", randomHex(8),
                                        static_cast<int64_t>(now.timeIntervalSince1970()),
                                        host.empty() ? "localhost" : host);
    std::string message = composeMessage(from, recipients, subject, body, now, messageID);

    std::string url = NimboSetting::GetSettingValueForKey("SMTPURL", "");
    if (!url.empty()) {
        std::string failure;
        std::string password = PasswordMan().GetMailPassword().value_or("");
        bool sent = sendSmtp(url, from, recipients, message, failure, password);
        SecretMemory::wipe(password);
        if (sent)
            return ResultCode::Success;
        SystemLog::write("Error: report mail could not be sent by SMTP: " + failure);
    }
    if (auto kept = keepInOutbox(customerID, message)) {
        SystemLog::write("Report mail kept in the outbox: " + *kept);
        return ResultCode::Success;
    }
    SystemLog::write("Error: report mail could not be kept in the outbox folder " +
                     outboxFolder(customerID));
    return ResultCode::MailFailed;
}

} // namespace cirrovault
