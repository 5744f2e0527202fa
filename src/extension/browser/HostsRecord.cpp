#include "extension/browser/HostsRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace lumvane {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Where the record ends on the line, or npos when the line is not one the rule accepts.
size_t recordEnd(std::string_view line) {
    const std::string record = hostsRecordLine();
    size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    if (line.substr(start, record.size()) != record) return std::string_view::npos;
    const size_t end = start + record.size();
    if (end == line.size() || isBlank(line[end]) || line[end] == '#') return end;
    return std::string_view::npos;
}

// The line (without its line feed) with the record taken out, or nothing when no other
// name is left on it and the whole line goes.
std::optional<std::string> lineWithoutRecord(std::string_view line) {
    std::string rest(line);
    for (size_t end; (end = recordEnd(rest)) != std::string_view::npos;) {
        size_t after = end;
        while (after < rest.size() && isBlank(rest[after])) ++after;
        if (after == rest.size() || rest[after] == '#') return std::nullopt;
        // Another name follows: drop " local.lumvane.io", keep the address and the rest.
        rest.erase(end - kLocalHostName.size() - 1, kLocalHostName.size() + 1);
    }
    return rest;
}

bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

HostsRemoval fail(std::string* error, const std::string& step, const std::string& path) {
    if (error) *error = step + " " + path + ": " + std::strerror(errno);
    return HostsRemoval::Failed;
}

}  // namespace

std::string hostsRecordLine() {
    std::string line(kLoopbackAddress);
    line += ' ';
    line += kLocalHostName;
    return line;
}

bool isHostsRecordLine(std::string_view line) {
    return recordEnd(line) != std::string_view::npos;
}

bool hostsTextHasRecord(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (isHostsRecordLine(text.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

std::string hostsTextWithoutRecord(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!isHostsRecordLine(line)) {
            kept.append(text.substr(0, end == std::string_view::npos ? end : end + 1));
        } else if (auto rest = lineWithoutRecord(line)) {
            kept += *rest;
            if (end != std::string_view::npos) kept += '\n';
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return kept;
}

HostsUpdate addHostsRecord(const std::string& hostsFile) {
    int fd = open(hostsFile.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return HostsUpdate::Failed;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return HostsUpdate::Failed;
    }
    std::string text;
    char buffer[4096];
    bool readOk = true;
    for (;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readOk = false;
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    HostsUpdate result = HostsUpdate::Failed;
    if (readOk && hostsTextHasRecord(text)) {
        result = HostsUpdate::AlreadyPresent;
    } else if (readOk) {
        std::string addition;
        if (!text.empty() && text.back() != '\n') addition += '\n';
        addition += hostsRecordLine();
        addition += '\n';
        if (writeAll(fd, addition) && fsync(fd) == 0) result = HostsUpdate::Appended;
    }
    close(fd);  // also drops the lock
    return result;
}

HostsRemoval removeHostsRecord(const std::string& hostsFile, std::string* error) {
    char resolved[PATH_MAX];
    if (!realpath(hostsFile.c_str(), resolved)) {
        if (errno == ENOENT) return HostsRemoval::NotPresent;
        return fail(error, "cannot resolve", hostsFile);
    }
    const std::string path(resolved);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open", path);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }  // also drops the lock
    } closer{fd};
    if (flock(fd, LOCK_EX) != 0) return fail(error, "cannot lock", path);
    struct stat info {};
    if (fstat(fd, &info) != 0) return fail(error, "cannot inspect", path);

    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, "cannot read", path);
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (!hostsTextHasRecord(text)) return HostsRemoval::NotPresent;
    const std::string kept = hostsTextWithoutRecord(text);

    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash == 0 ? 1 : slash);
    std::string temporary = path.substr(0, slash + 1) + ".lumvane-hosts.tmp-XXXXXX";
    int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) return fail(error, "cannot create a temporary file in", folder);
    bool ok = fchmod(out, info.st_mode & 07777) == 0 &&
              fchown(out, info.st_uid, info.st_gid) == 0 && writeAll(out, kept) && fsync(out) == 0;
    int writeErrno = errno;
    ok = close(out) == 0 && ok;
    if (!ok) {
        unlink(temporary.c_str());
        errno = writeErrno;
        return fail(error, "cannot write", temporary);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        int renameErrno = errno;
        unlink(temporary.c_str());
        errno = renameErrno;
        return fail(error, "cannot replace", path);
    }
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return HostsRemoval::Removed;
}

}  // namespace lumvane
