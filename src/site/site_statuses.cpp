#include "site/site_statuses.h"

#include "check/cycle_tally.h"
#include "check/statuses.h"

namespace site_detail {

void countOutcome(CycleTally& tally, const std::string& status) {
    if (status == statusNormal) {
        tally.addChecked();
    } else if (status.rfind("!!!DIFFERENT!!!", 0) == 0) {
        tally.addChecked();
        tally.addDifferent();
        if (status == statusFixed)
            tally.addFixed();
    } else if (status.rfind(statusMissing, 0) == 0) {
        tally.addMissing();
        if (status == statusRestored)
            tally.addRestored();
    } else if (status.rfind(statusUnknown, 0) == 0) {
        tally.addUnknown();
        if (status == statusQuarantined)
            tally.addQuarantined();
    }
}

} // namespace site_detail
