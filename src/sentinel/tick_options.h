#pragma once

#include "base/exceptions.h"
#include "check/sentinel_options.h"

class SettingsControls;

// Copies the settings a tick needs from the controls into options, in this
// order: CheckBox1, CheckBox2, CheckBox9, Edit1, Edit2 (converted), Edit3,
// Edit4. A port text that is not a number throws EConvertError; the fields
// copied before it keep their new values.
void copyTickOptions(const SettingsControls& controls, SentinelOptions& options);
