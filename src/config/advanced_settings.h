#pragma once
// The [ADVANCED] section of Settings.ini: settings that have no control on the
// main window and are set in the "Advanced Settings" window. The main window's
// saves leave the section as it stands; only these functions write it.

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* advancedSection = "ADVANCED";

// One key of the section with its value as stored ("" when absent). A few
// settings of the window live in sections of their own (section names it).
struct AdvancedValue {
    std::string key;
    std::string value;
    std::string section = advancedSection;
};
using AdvancedValues = std::vector<AdvancedValue>;

// The values of keys in appFolder + "Settings.ini"; a missing or unreadable
// file reads as empty values.
AdvancedValues loadAdvancedSettings(const std::string& appFolder,
                                    const std::vector<std::string>& keys);
// The same for keys of any section: fills in the value of each entry.
AdvancedValues loadSettingValues(const std::string& appFolder, AdvancedValues entries);

// Writes the values into the section in one replace of the whole file; every
// other line stays byte for byte. A key that is absent and stays empty is not
// added, so saving unchanged defaults leaves the file as it was. Returns
// nullopt, or the failure's message ("Unable to write to <full path>").
std::optional<std::string> saveAdvancedSettings(const std::string& appFolder,
                                                const AdvancedValues& values);

// Why path cannot serve as the SFTP private key, as a sentence naming it, or
// empty when it can (an empty path means the keys beside Settings.ini). The
// window and the checker resolve a relative path against different folders,
// so only a full path is taken; the file must be a file the running user can
// read.
std::string sftpKeyFileProblem(const std::string& path);
