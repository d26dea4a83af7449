#pragma once

#include "base/exceptions.h"

// A password that cannot be kept or opened; what() is the reason as a clause
// ("the key file ... can be read by others"), for a sentence naming the field.
class ESecretError : public Exception {
    using Exception::Exception;
};
