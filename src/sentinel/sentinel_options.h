#pragma once

// Kept at its old path for code written against it; the header now lives in
// check/ (docs/architecture.md).
#include "check/sentinel_options.h"
