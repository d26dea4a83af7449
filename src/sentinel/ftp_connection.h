#pragma once

// Kept at its old path for code written against it; the header now lives in
// transport/ (docs/architecture.md).
#include "transport/ftp_connection.h"
