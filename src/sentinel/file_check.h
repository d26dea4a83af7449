#pragma once

// Kept at its old path for code written against it; the header now lives in
// files/ (docs/architecture.md).
#include "files/file_check.h"
