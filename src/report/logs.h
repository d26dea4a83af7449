#pragma once

// Kept at its old path for code written against it; the header now lives in
// records/ (docs/architecture.md).
#include "records/logs.h"
