#pragma once
// The fingerprints an FTP server can give of its own files without sending
// them: the HASH command (after OPTS HASH to pick the algorithm) and the
// older XMD5 and XSHA256. What the server offers is read from its FEAT reply,
// and each answer is checked to be a fingerprint of the kind asked for.

#include <optional>
#include <string>
#include <vector>

enum class FingerprintCommand { None, Xmd5, HashMd5, Xsha256, HashSha256 };

// The command to use among those the FEAT reply lines offer: MD5 first, as
// the masters' own fingerprints are MD5, then SHA-256; a plain command
// before HASH, which needs an OPTS on every connection.
FingerprintCommand fingerprintCommandOf(const std::vector<std::string>& featureLines);
bool isSha256(FingerprintCommand command);
// "XMD5", "HASH (MD5)" ... for messages.
std::string commandName(FingerprintCommand command);
// The command line that asks for the fingerprint of path.
std::string fingerprintRequest(FingerprintCommand command, const std::string& path);
// The fingerprint, lower-case hex, that the reply line carries, or nullopt
// when it is not a success carrying one of the right kind and length.
std::optional<std::string> fingerprintInReply(FingerprintCommand command, const std::string& reply);
