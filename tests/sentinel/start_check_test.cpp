#include "base/exceptions.h"
#include "sentinel/start_check.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A configuration that passes every check, e-mail enabled and complete.
StartCheckInput passing() {
    StartCheckInput in;
    in.fileCount = 1;
    in.ftpServer = "ftp.example.org";
    in.ftpPort = "21";
    in.ftpUserName = "web";
    in.ftpPassword = "secret";
    in.minutes = "60";
    in.emailEnabled = true;
    in.smtpHost = "smtp.example.org";
    in.smtpUserName = "mailer";
    in.smtpPassword = "pw";
    in.sendTo = "to@example.org";
    in.sendFrom = "from@example.org";
    return in;
}

const std::string kFiles = "No files added in the list";
const std::string kFtp = "Missing FTP Settings";
const std::string kTime = "No time specified";
const std::string kTooOften = "Minutes are too frequently";
const std::string kEmail = "Missing email info";

struct Case {
    const char* name;
    std::function<void(StartCheckInput&)> change;
    std::string title; // empty: the start goes ahead
};

} // namespace

TEST(StartCheck, EachRuleRefusesWithItsOwnBoxAndTheFirstFailureDecides) {
    const std::vector<Case> cases = {
        {"all good", [](StartCheckInput&) {}, ""},
        {"empty list", [](StartCheckInput& i) { i.fileCount = 0; }, kFiles},
        {"empty list before empty FTP fields",
         [](StartCheckInput& i) {
             i.fileCount = 0;
             i.ftpServer.clear();
         },
         kFiles},
        {"no server", [](StartCheckInput& i) { i.ftpServer.clear(); }, kFtp},
        {"no port", [](StartCheckInput& i) { i.ftpPort.clear(); }, kFtp},
        {"no user", [](StartCheckInput& i) { i.ftpUserName.clear(); }, kFtp},
        {"no password", [](StartCheckInput& i) { i.ftpPassword.clear(); }, kFtp},
        {"blank server passes", [](StartCheckInput& i) { i.ftpServer = " "; }, ""},
        {"port is not converted", [](StartCheckInput& i) { i.ftpPort = "abc"; }, ""},
        {"no minutes", [](StartCheckInput& i) { i.minutes.clear(); }, kTime},
        {"FTP before minutes",
         [](StartCheckInput& i) {
             i.ftpUserName.clear();
             i.minutes.clear();
         },
         kFtp},
        {"5 minutes", [](StartCheckInput& i) { i.minutes = "5"; }, kTooOften},
        {"0 minutes", [](StartCheckInput& i) { i.minutes = "0"; }, kTooOften},
        {"-3 minutes", [](StartCheckInput& i) { i.minutes = "-3"; }, kTooOften},
        {"6 minutes", [](StartCheckInput& i) { i.minutes = "6"; }, ""},
        {"leading blank", [](StartCheckInput& i) { i.minutes = " 10"; }, ""},
        {"hexadecimal", [](StartCheckInput& i) { i.minutes = "$A"; }, ""},
        {"minutes before e-mail",
         [](StartCheckInput& i) {
             i.minutes = "5";
             i.sendFrom.clear();
         },
         kTooOften},
        {"no SMTP host", [](StartCheckInput& i) { i.smtpHost.clear(); }, kEmail},
        {"no SMTP user", [](StartCheckInput& i) { i.smtpUserName.clear(); }, kEmail},
        {"no SMTP password", [](StartCheckInput& i) { i.smtpPassword.clear(); }, kEmail},
        {"no send-to", [](StartCheckInput& i) { i.sendTo.clear(); }, kEmail},
        {"no send-from", [](StartCheckInput& i) { i.sendFrom.clear(); }, kEmail},
        {"e-mail off ignores its fields",
         [](StartCheckInput& i) {
             i.emailEnabled = false;
             i.smtpHost.clear();
             i.sendFrom.clear();
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCheckInput in = passing();
        c.change(in);
        const auto refusal = checkStartSettings(in);
        if (c.title.empty()) {
            EXPECT_FALSE(refusal.has_value());
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->title, c.title);
        }
    }
}

TEST(StartCheck, BoxTextsAreExact) {
    const std::vector<std::pair<std::function<void(StartCheckInput&)>, std::string>> cases = {
        {[](StartCheckInput& i) { i.fileCount = 0; }, "You need to select files to monitor."},
        {[](StartCheckInput& i) { i.ftpPassword.clear(); }, "You need to write FTP Settings."},
        {[](StartCheckInput& i) { i.minutes.clear(); },
         "You need to write settings on \"Monitor files every ... minutes\""},
        {[](StartCheckInput& i) { i.minutes = "2"; },
         "You need to set a value higher than 5 on \"Monitor files every ... minutes\""},
        {[](StartCheckInput& i) { i.sendTo.clear(); },
         "You enabled Send Email but you have not inserted SMTP or email info. Please insert "
         "missed info."},
    };
    for (const auto& [change, text] : cases) {
        StartCheckInput in = passing();
        change(in);
        const auto refusal = checkStartSettings(in);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->text, text);
    }
}

TEST(StartCheck, MinutesThatAreNotANumberRaiseTheConversionError) {
    for (const std::string text : {"10 ", "ten", "1.5"}) {
        StartCheckInput in = passing();
        in.minutes = text;
        try {
            checkStartSettings(in);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), "'" + text + "' is not a valid integer value");
        }
    }
}

// A run timed by cron or a systemd timer takes no interval from the settings:
// whatever the minutes box holds, the other checks alone decide.
TEST(StartCheck, ExternalScheduleIgnoresTheMinutes) {
    for (const std::string text : {"", "2", "0", "-3", "ten", "6", "60"}) {
        SCOPED_TRACE(text);
        StartCheckInput in = passing();
        in.minutes = text;
        EXPECT_FALSE(checkStartSettings(in, Schedule::external).has_value());
        in.ftpPassword.clear();
        const auto refusal = checkStartSettings(in, Schedule::external);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->title, "Missing FTP Settings");
    }
}
