#pragma once
// --import-sites FILE: many sites at once from a CSV file (RFC 4180: quoted
// fields, doubled quotes, CRLF or LF line ends) whose header is
//   name,server,user,local,remote,passfile
// Each row makes sites/<name>/ with FTP.Server, FTP.User, FTP.PassFile (when
// given) and one folder row local -> remote. Every row is checked before
// anything is made, and one bad row refuses the whole file.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

struct CsvRecord {
    std::size_t line = 0; // where the record starts in the file, the first line being 1
    std::vector<std::string> fields;
};

struct CsvReading {
    std::vector<CsvRecord> records;    // blank lines left out
    std::vector<std::string> problems; // "line N: ..." for what is no CSV
};

CsvReading readCsv(const std::string& text);

// Exit status: 0, 2 when the file or a row is refused (each bad row named by
// its line; nothing is made), 4 when a site could not be written (the sites
// made by this import are removed again).
int importSites(const std::string& fleet, const std::string& file, std::ostream& out,
                std::ostream& err);
