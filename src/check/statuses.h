#pragma once
// The statuses the activity log and the report mails use for a checked file,
// shared by listed files and folder rows.

#include <string>

inline const std::string statusNormal = "NORMAL";
inline const std::string statusFixed = "!!!DIFFERENT!!! ==> FIXED !!!";
// Followed by the master's path.
inline const std::string statusUploadError = "!!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE ";
inline const std::string statusNotUploaded =
    "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS !!!";
// The mailed text of the last outcome ends in a blank, without the closing "!!!".
inline const std::string mailNotUploaded =
    "!!!DIFFERENT!!! ==> NOT UPLOADED ORIGINAL FILE AS SET IN SETTINGS ";
