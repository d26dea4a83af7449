#pragma once

// Kept at its old path for code written against it; the header now lives in
// config/ (docs/architecture.md).
#include "config/app_folder.h"
