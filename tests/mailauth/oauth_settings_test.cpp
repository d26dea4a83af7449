// The [SMTP] keys of the mail sign-in: written only when set, read back, and
// the endpoints a provider or the user gives.

#include "mailauth/oauth_settings.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(OAuthSettings, AnOldSettingsFileReadsAsPasswordAndSavingTheDefaultsChangesNothing) {
    TempDir dir;
    const std::string old = "[SMTP]\r\nHost=ABCD\r\nUser=00FF\r\n[ADVANCED]\r\nMailDetails=Yes\r\n";
    writeFile(dir.file("Settings.ini"), old);
    const OAuthSettings settings = loadOAuthSettings(dir.path());
    EXPECT_EQ(settings.auth, MailAuth::Password);
    EXPECT_EQ(settings.provider, OAuthProvider::Microsoft);
    EXPECT_EQ(saveOAuthSettings(dir.path(), settings), "");
    EXPECT_EQ(readFile(dir.file("Settings.ini")), old);
}

TEST(OAuthSettings, SetKeysAreWrittenAndReadBackWithTheClientSecretSealed) {
    TempDir dir;
    writeFile(dir.file("Settings.ini"), "[SMTP]\r\nHost=ABCD\r\n");
    OAuthSettings settings;
    settings.auth = MailAuth::OAuth2;
    settings.provider = OAuthProvider::Google;
    settings.clientId = "123.apps.googleusercontent.com";
    settings.clientSecret = "GOCSPX-not-so-secret";
    ASSERT_EQ(saveOAuthSettings(dir.path(), settings), "");
    const std::string text = readFile(dir.file("Settings.ini"));
    EXPECT_NE(text.find("Auth=oauth2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OAuthProvider=google\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OAuthClientSecret=sealed:"), std::string::npos) << text;
    EXPECT_EQ(text.find("GOCSPX"), std::string::npos) << text;
    EXPECT_EQ(text.find("OAuthTenant"), std::string::npos) << text;
    const OAuthSettings back = loadOAuthSettings(dir.path());
    EXPECT_EQ(back.auth, MailAuth::OAuth2);
    EXPECT_EQ(back.provider, OAuthProvider::Google);
    EXPECT_EQ(back.clientId, settings.clientId);
    EXPECT_EQ(back.clientSecret, settings.clientSecret);

    // Back to the password: the keys already there say so.
    settings.auth = MailAuth::Password;
    ASSERT_EQ(saveOAuthSettings(dir.path(), settings), "");
    EXPECT_NE(readFile(dir.file("Settings.ini")).find("Auth=password\r\n"), std::string::npos);
    EXPECT_EQ(loadOAuthSettings(dir.path()).auth, MailAuth::Password);
}

TEST(OAuthSettings, EndpointsMustBeHttpsOrOnLoopback) {
    struct Case {
        std::string url;
        bool taken;
    };
    for (const Case& c :
         {Case{"https://login.example.com/token", true}, Case{"http://127.0.0.1:8080/token", true},
          Case{"http://127.1.2.3/token", true}, Case{"http://[::1]:9/token", true},
          Case{"http://localhost/token", true}, Case{"http://login.example.com/token", false},
          Case{"http://127.0.0.1.example.com/token", false},
          Case{"http://user@evil.example/127.0.0.1", false}, Case{"ftp://127.0.0.1/", false},
          Case{"https:///token", false}, Case{"https://a.example/\ttoken", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(endpointProblem(c.url).empty(), c.taken) << endpointProblem(c.url);
    }
}

TEST(OAuthSettings, EachProviderHasItsEndpointsAndScope) {
    OAuthSettings settings;
    auto reason = endpointsOf(settings);
    ASSERT_TRUE(std::holds_alternative<std::string>(reason));
    EXPECT_NE(std::get<std::string>(reason).find("No client id"), std::string::npos);

    settings.clientId = "app";
    auto microsoft = std::get<OAuthEndpoints>(endpointsOf(settings));
    EXPECT_EQ(microsoft.token, "https://login.microsoftonline.com/organizations/oauth2/v2.0/token");
    EXPECT_EQ(microsoft.scope, "https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_TRUE(microsoft.deviceFlowAllowed);
    settings.tenant = "contoso.onmicrosoft.com";
    EXPECT_EQ(std::get<OAuthEndpoints>(endpointsOf(settings)).device,
              "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/devicecode");
    settings.tenant = "bad/../tenant";
    EXPECT_TRUE(std::holds_alternative<std::string>(endpointsOf(settings)));

    settings.provider = OAuthProvider::Custom;
    settings.tokenUrl = "http://mail.example.com/token";
    settings.authorizeUrl = "https://mail.example.com/authorize";
    reason = endpointsOf(settings);
    ASSERT_TRUE(std::holds_alternative<std::string>(reason));
    EXPECT_NE(std::get<std::string>(reason).find("OAuthTokenUrl is refused"), std::string::npos);
}

TEST(OAuthSettings, TheTokenFileIsTheSettingThenSystemdsCredentialThenTheAppFolders) {
    TempDir dir, credentials;
    OAuthSettings settings;
    unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(tokenFilePath(dir.path(), settings), dir.file("MailToken.dat"));
    setenv("CREDENTIALS_DIRECTORY", credentials.path().c_str(), 1);
    EXPECT_EQ(tokenFilePath(dir.path(), settings), dir.file("MailToken.dat"))
        << "no credential there";
    writeFile(credentials.file("MailToken.dat"), "x");
    EXPECT_EQ(tokenFilePath(dir.path(), settings), credentials.file("MailToken.dat"));
    EXPECT_EQ(tokenWritePath(dir.path(), settings), dir.file("MailToken.dat"));
    writeFile(dir.file("MailToken.dat"), "renewed");
    EXPECT_EQ(tokenFilePath(dir.path(), settings), dir.file("MailToken.dat"));
    settings.tokenFile = "/etc/brindlequill/token";
    EXPECT_EQ(tokenFilePath(dir.path(), settings), "/etc/brindlequill/token");
    unsetenv("CREDENTIALS_DIRECTORY");
}
