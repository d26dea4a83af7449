#pragma once
// The checker's exit statuses live with the fleet, which shows them per site.
#include "fleet/site_outcome.h"
