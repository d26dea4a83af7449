#pragma once
// The texts only folder rows write: the statuses of a missing or an unknown
// path and the prefix of their error lines. The statuses folder rows share with
// listed files are in sentinel/statuses.h. Internal to the folder-row check.

#include <string>

class CycleTally;

namespace site_detail {

inline const std::string statusMissing = "!!!MISSING!!!";
inline const std::string statusRestored = "!!!MISSING!!! ==> RESTORED !!!";
inline const std::string statusRestoreError = "!!!MISSING!!! ==> ERROR ON UPLOAD ORIGINAL FILE ";
inline const std::string statusUnknown = "!!!UNKNOWN FILE!!!";
inline const std::string statusQuarantined = "!!!UNKNOWN FILE!!! ==> QUARANTINED !!!";
inline const std::string statusQuarantineError = "!!!UNKNOWN FILE!!! ==> ERROR ON QUARANTINE !!!";

inline const std::string errorPrefix = "Error #16 : ";

// Counts a finding's outcome for the cycle's summary: a compared file (and
// whether it differed and was fixed), a missing or an unknown one.
void countOutcome(CycleTally& tally, const std::string& status);

} // namespace site_detail
