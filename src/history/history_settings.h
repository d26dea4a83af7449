#pragma once
// The [ADVANCED] keys of the history features: details in the report mails
// and desktop notifications. Kept apart from the main window's settings.

#include <string>

inline constexpr const char* mailDetailsKey = "MailDetails";
inline constexpr const char* notificationsKey = "Notifications";

struct HistorySettings {
    // Report mails add, after their usual lines, the remote folder, both
    // fingerprints and a short unified diff of a text file.
    bool mailDetails = false;
    // The tray shows a notification after a cycle that found something or failed.
    bool notifications = true;
};

// Reads appFolder + "Settings.ini". A MailDetails key that is absent reads as
// mailDetailsWhenAbsent: off for a settings file written before the key existed,
// on for settings this version started afresh (the window passes true when
// there was no Settings.ini at its start). Notifications are on unless "No".
HistorySettings loadHistorySettings(const std::string& appFolder, bool mailDetailsWhenAbsent);
