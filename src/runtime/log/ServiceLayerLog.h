#pragma once
// The logging front end of the service layer: one function per level and record kind,
// tags taken from a per-source-file store when the call gives none, a class name
// registered for the source file put in front of the function name ("Class.function"),
// errors and values rendered into the message. Every record ends in Log.
//
//   setLogContext(*this, "u2f|core");                  // once, e.g. in a constructor
//   logInfo("started");                                 // tags u2f|core, "U2FAuthenticator.start"
//   logDebugMethodBegin(logTags("u2f"));                // own tags
//   logVerboseMethodFail("no answer", error);           // "no answer *** error: <what>"
//   logInfoValue(count);                                // "<: value = 3 :>"
//
// The call site (file, function, line) is filled in by the default argument of every
// function. A file's registration is found by the file text of the call site.
#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

#include "runtime/log/Log.h"

namespace lumvane {

// Where a call was made; the defaults take the caller's location.
struct LogRegistryLocation {
    // NOLINTNEXTLINE(google-explicit-constructor): filled in by default arguments
    LogRegistryLocation(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                   uint64_t line = __builtin_LINE())
        : file(file), function(function), line(line) {}
    const char* file;
    const char* function;
    uint64_t line;
};

// The tags ("a|b") and context name of a call; empty by default. Made with logTags(),
// so a message text is never mistaken for tags.
struct LogRegistryTagsArg {
    LogRegistryTagsArg() = default;
    explicit LogRegistryTagsArg(std::string_view tags, std::string_view context = {})
        : tags(tags), context(context) {}
    std::string_view tags;
    std::string_view context;
};
inline LogRegistryTagsArg logTags(std::string_view tags, std::string_view context = {}) {
    return LogRegistryTagsArg(tags, context);
}

// An error as the front end shows it: its description.
class LogRegistryError {
  public:
    LogRegistryError(const std::exception& error) : description_(error.what()) {}      // NOLINT
    LogRegistryError(const std::error_code& error) : description_(error.message()) {}  // NOLINT
    LogRegistryError(const std::exception_ptr& error);                                 // NOLINT
    static LogRegistryError withDescription(std::string description) {
        return LogRegistryError(std::move(description), 0);
    }
    const std::string& description() const { return description_; }

  private:
    LogRegistryError(std::string description, int) : description_(std::move(description)) {}
    std::string description_;
};

// The per-file tags and class names.
class LogRegistryContextStore {
  public:
    static LogRegistryContextStore& shared();

    void setClassName(std::string_view file, std::string className);
    void setTags(std::string_view file, std::string tags);
    std::string className(std::string_view file) const;
    std::string tags(std::string_view file) const;

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::string> tags_;
    std::unordered_map<std::string, std::string> classNames_;
};

// The unqualified name of a type ("lumvane::u2f::U2FAuthenticator<int>" gives
// "U2FAuthenticator").
std::string logPlainTypeName(const std::type_info& type);

// Registration for the calling source file (a later call replaces an earlier one).
void setLogClassName(std::string_view className, const char* file = __builtin_FILE());
void setLogTags(std::string_view tags, const char* file = __builtin_FILE());
template <typename T>
void setLogContext(const T& object, std::string_view tags, const char* file = __builtin_FILE()) {
    setLogClassName(logPlainTypeName(typeid(object)), file);
    setLogTags(tags, file);
}

// The core: every function below ends here.
void logRecord(std::string_view message, uint64_t flag, uint64_t kind, std::string_view tags,
               std::string_view context, const char* file, const char* function, uint64_t line);

inline constexpr std::string_view kLogUnsupportedType = "*** UNSUPPORTED TYPE ***";

namespace logdetail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T, typename = void>
struct IsStreamable : std::false_type {};
template <typename T>
struct IsStreamable<
    T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

std::string errorMessage(std::string_view message, const LogRegistryError& error);
}  // namespace logdetail

// A value's text: absent (nullopt, a null pointer) gives "*** UNSUPPORTED TYPE ***".
template <typename T>
std::string logRenderValue(const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
        return std::string(kLogUnsupportedType);
    } else if constexpr (logdetail::IsOptional<T>::value) {
        return value ? logRenderValue(*value) : std::string(kLogUnsupportedType);
    } else if constexpr (std::is_pointer_v<T> && !std::is_same_v<std::decay_t<T>, const char*> &&
                         !std::is_same_v<std::decay_t<T>, char*>) {
        return value ? logRenderValue(*value) : std::string(kLogUnsupportedType);
    } else if constexpr (std::is_same_v<std::decay_t<T>, const char*> ||
                         std::is_same_v<std::decay_t<T>, char*>) {
        return value ? std::string(value) : std::string(kLogUnsupportedType);
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (fmt::is_formattable<T>::value) {
        return fmt::format("{}", value);
    } else if constexpr (logdetail::IsStreamable<T>::value) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        return std::string(kLogUnsupportedType);
    }
}

// ---- message records, every level ------------------------------------------------------
#define LV_SL_MESSAGE(name, flag)                                                                \
    inline void name(std::string_view message, LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) { \
        if (!Log::isEnabled(flag)) return;                                                  \
        logRecord(message, flag, LogKindMessage, tags.tags, tags.context, at.file,          \
                  at.function, at.line);                                                          \
    }
LV_SL_MESSAGE(logError, kLogFlagError)
LV_SL_MESSAGE(logWarning, kLogFlagWarning)
LV_SL_MESSAGE(logInfo, kLogFlagInfo)
LV_SL_MESSAGE(logDebug, kLogFlagDebug)
LV_SL_MESSAGE(logVerbose, kLogFlagVerbose)
#undef LV_SL_MESSAGE

// ---- errors, error level only ------------------------------------------------------------
inline void logError(const LogRegistryError& error, LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) {
    if (!Log::isEnabled(kLogFlagError)) return;
    logRecord("*** error: " + error.description(), kLogFlagError, LogKindMessage,
              tags.tags, tags.context, at.file, at.function, at.line);
}
template <typename T>
void logErrorValue(const T& value, LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) {
    if (!Log::isEnabled(kLogFlagError)) return;
    logRecord("*** error: " + logRenderValue(value), kLogFlagError, LogKindMessage,
              tags.tags, tags.context, at.file, at.function, at.line);
}

// ---- scopes, times and values: info, debug and verbose -----------------------------------
#define LV_SL_PLAIN(name, flag, kind)                                                            \
    inline void name(LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) {                           \
        if (!Log::isEnabled(flag)) return;                                                  \
        logRecord("", flag, kind, tags.tags, tags.context, at.file, at.function, at.line);        \
    }                                                                                             \
    inline void name(std::string_view message, LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) { \
        if (!Log::isEnabled(flag)) return;                                                  \
        logRecord(message, flag, kind, tags.tags, tags.context, at.file, at.function, at.line);   \
    }

#define LV_SL_FAIL(name, flag)                                                                   \
    LV_SL_PLAIN(name, flag, LogKindMethodFail)                                             \
    inline void name(const LogRegistryError& error, LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) { \
        if (!Log::isEnabled(flag)) return;                                                  \
        logRecord(logdetail::errorMessage("", error), flag, LogKindMethodFail, tags.tags,   \
                  tags.context, at.file, at.function, at.line);                                   \
    }                                                                                             \
    inline void name(std::string_view message, const LogRegistryError& error, LogRegistryTagsArg tags = {}, \
                     LogRegistryLocation at = {}) {                                                    \
        if (!Log::isEnabled(flag)) return;                                                  \
        logRecord(logdetail::errorMessage(message, error), flag, LogKindMethodFail,         \
                  tags.tags, tags.context, at.file, at.function, at.line);                        \
    }

#define LV_SL_RESULT(name, flag)                                                                \
    inline void name(const std::optional<LogRegistryError>& error, LogRegistryTagsArg tags = {},           \
                     LogRegistryLocation at = {}) {                                                   \
        if (!Log::isEnabled(flag)) return;                                                 \
        logRecord(error ? logdetail::errorMessage("", *error) : std::string(), flag,             \
                  error ? LogKindMethodFail : LogKindMethodEnd, tags.tags,           \
                  tags.context, at.file, at.function, at.line);                                  \
    }                                                                                            \
    inline void name(const std::optional<LogRegistryError>& error, std::string_view message,          \
                     LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) {                          \
        if (!Log::isEnabled(flag)) return;                                                 \
        logRecord(error ? logdetail::errorMessage(message, *error) : std::string(message), flag, \
                  error ? LogKindMethodFail : LogKindMethodEnd, tags.tags,           \
                  tags.context, at.file, at.function, at.line);                                  \
    }

#define LV_SL_VALUE(name, flag)                                                           \
    template <typename T>                                                                  \
    void name(const T& value, LogRegistryTagsArg tags = {}, LogRegistryLocation at = {}) {           \
        if (!Log::isEnabled(flag)) return;                                           \
        logRecord("<: value = " + logRenderValue(value) + " :>", flag, LogKindValue, \
                  tags.tags, tags.context, at.file, at.function, at.line);                 \
    }

#define LV_SL_LEVEL(Level, flag)                                           \
    LV_SL_PLAIN(log##Level##MethodBegin, flag, LogKindMethodBegin)   \
    LV_SL_PLAIN(log##Level##MethodEnd, flag, LogKindMethodEnd)       \
    LV_SL_PLAIN(log##Level##MethodAltEnd, flag, LogKindMethodAltEnd) \
    LV_SL_FAIL(log##Level##MethodFail, flag)                               \
    LV_SL_RESULT(log##Level##MethodResult, flag)                           \
    LV_SL_PLAIN(log##Level##TimeBegin, flag, LogKindTimeBegin)       \
    LV_SL_PLAIN(log##Level##TimeEnd, flag, LogKindTimeEnd)           \
    LV_SL_VALUE(log##Level##Value, flag)

LV_SL_LEVEL(Info, kLogFlagInfo)
LV_SL_LEVEL(Debug, kLogFlagDebug)
LV_SL_LEVEL(Verbose, kLogFlagVerbose)

#undef LV_SL_LEVEL
#undef LV_SL_VALUE
#undef LV_SL_RESULT
#undef LV_SL_FAIL
#undef LV_SL_PLAIN

// ---- the silent counterparts: same names with "silent", log nothing ----------------------
#define LV_SL_SILENT(name)     \
    template <typename... Args> \
    inline void silent##name(Args&&...) {}
LV_SL_SILENT(LogError)
LV_SL_SILENT(LogWarning)
LV_SL_SILENT(LogInfo)
LV_SL_SILENT(LogDebug)
LV_SL_SILENT(LogVerbose)
LV_SL_SILENT(LogErrorValue)
#define LV_SL_SILENT_LEVEL(Level)          \
    LV_SL_SILENT(Log##Level##MethodBegin)  \
    LV_SL_SILENT(Log##Level##MethodEnd)    \
    LV_SL_SILENT(Log##Level##MethodAltEnd) \
    LV_SL_SILENT(Log##Level##MethodFail)   \
    LV_SL_SILENT(Log##Level##MethodResult) \
    LV_SL_SILENT(Log##Level##TimeBegin)    \
    LV_SL_SILENT(Log##Level##TimeEnd)      \
    LV_SL_SILENT(Log##Level##Value)
LV_SL_SILENT_LEVEL(Info)
LV_SL_SILENT_LEVEL(Debug)
LV_SL_SILENT_LEVEL(Verbose)
#undef LV_SL_SILENT_LEVEL
#undef LV_SL_SILENT

}  // namespace lumvane
