#pragma once

#include <cstdint>
#include <string>

// The settings copied from the window at every tick, read by the check cycle.
// Texts are taken exactly as typed, without trimming.
struct SentinelOptions {
    bool autoRepair = false;    // CheckBox1 "Auto repair modified files"
    bool sendMail = false;      // CheckBox2 "Enable Email Notification"
    bool saveDifferent = false; // CheckBox9 "Save the different files"
    std::string server;         // Edit1
    std::int32_t port = 0;      // Edit2, converted at the tick
    std::string userName;       // Edit3
    std::string password;       // Edit4
    // Not on the window: [ADVANCED] MailDetails, read by the cycle as it starts.
    bool mailDetails = false;
    // Not on the window: brindlequill-check --dry-run. The rows find and log
    // as always and send nothing that changes the server: no upload, no
    // quarantine, no removal of a broken upload's hidden copy, no mail.
    bool dryRun = false;
    // Not on the window: [ALERTS] WebhookUrl is set, read by the cycle as it
    // starts. Reports are made for the webhook whether mail is on or not.
    bool sendWebhook = false;
    // Not on the window: brindlequill-check --connections N, the most
    // control connections this run opens (a fleet run shares a server's);
    // 0 leaves [SITE] Connections as it is.
    int maxConnections = 0;

    // Whether the cycle makes reports: for the mail, the webhook or both.
    bool sendsReports() const { return sendMail || sendWebhook; }
};
