#pragma once
// An unattended run that cannot start for its settings (a password file
// that cannot serve, FTP settings missing, an empty list) is a failure like
// a cycle that cannot connect: nobody reads its standard error at night. It
// alerts (the webhook, and mail unless mail itself is what is wrong) and
// asks the heartbeat's failure address, as a failed cycle does.

#include <ostream>
#include <string>

class ControlValues;

// problem: why the run cannot start, as said on standard error.
// mailBroken: the problem lies with mail (its password file). Lines the
// webhook or heartbeat wrote to errors.txt are repeated on err.
void alertSettingsProblem(const std::string& folder, const ControlValues& controls,
                          const std::string& problem, bool mailBroken, std::ostream& err);
