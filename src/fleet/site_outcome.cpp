/*
 * Turns exit statuses into the words the status table shows, and picks the worse of two statuses
 * by a fixed rank.
 */
#include "fleet/site_outcome.h"

namespace {

// Ranks from least to most severe; exitUsage and every unlisted code share the top rank with
// exitFailed.
int rank(int code) {
    switch (code) {
    case exitNormal:
        return 0;
    case exitFolderBusy:
        return 1;
    case exitFound:
        return 2;
    case exitSettingsIncomplete:
        return 3;
    default:
        return 4;
    }
}

} // namespace

std::string outcomeOfExit(int code) {
    switch (code) {
    case exitNormal:
        return "normal";
    case exitFound:
        return "found";
    case exitSettingsIncomplete:
        return "settings problem";
    case exitFolderBusy:
        return "locked";
    default:
        return "failed";
    }
}

int worseExit(int a, int b) {
    const int worst = rank(a) >= rank(b) ? a : b;
    // On a tie a is kept. Any top-ranked status is reported as exitFailed; for example,
    // worseExit(2, 0) is 4.
    return rank(worst) == 4 ? exitFailed : worst;
}
