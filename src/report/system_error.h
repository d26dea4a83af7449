#pragma once

// Kept at its old path for code written against it; the header now lives in
// base/ (docs/architecture.md).
#include "base/system_error.h"
