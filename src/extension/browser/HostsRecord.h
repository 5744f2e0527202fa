#pragma once
// The loopback line that maps the local TLS identity's host name to 127.0.0.1: the one rule
// for finding it, shared by the checks in the application, the privileged helper that adds
// it and the uninstaller's helper that takes it out again.
#include <string>
#include <string_view>

namespace lumvane {

// The host name the HTTPS servers' certificate is issued for. It lives under the
// product's own domain and must resolve to the loopback address through the hosts file.
inline constexpr std::string_view kLocalHostName = "local.lumvane.io";
inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";
inline constexpr std::string_view kSystemHostsFile = "/etc/hosts";

// "127.0.0.1 local.lumvane.io": the address, exactly one space, the name.
std::string hostsRecordLine();

// True when the line (without its line feed) starts, after optional leading blanks, with the
// record line and the name ends there (end of line, a blank or a comment follows). A
// commented line, a longer name, or a tab or several spaces between address and name do
// not count.
bool isHostsRecordLine(std::string_view line);

// True when some line of the text is one isHostsRecordLine accepts.
bool hostsTextHasRecord(std::string_view text);

// The text without the record: a line that holds nothing else (blanks and a comment aside)
// goes, line feed and all; on a line that maps further names to the address only the name
// goes, so the user's other names keep working. Everything else stays byte for byte, and
// hostsTextHasRecord is false for the result.
std::string hostsTextWithoutRecord(std::string_view text);

enum class HostsUpdate { AlreadyPresent, Appended, Failed };

// Appends the record line to the hosts file when it is missing (creating the file when it
// does not exist), under an exclusive lock, fsynced; other lines are left untouched.
HostsUpdate addHostsRecord(const std::string& hostsFile);

enum class HostsRemoval { NotPresent, Removed, Failed };

// Rewrites the hosts file without the record, under the same exclusive lock the adding
// helper takes: a temporary file beside it with the file's mode and owner, fsynced and
// renamed over it, so a crash leaves the old or the new file, never a torn one. A symbolic
// link is followed and its target rewritten. `error` tells why it failed.
HostsRemoval removeHostsRecord(const std::string& hostsFile, std::string* error = nullptr);

}  // namespace lumvane
