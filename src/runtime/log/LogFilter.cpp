#include "runtime/log/LogFilter.h"

#include "runtime/log/RenamedClasses.h"

#include "runtime/log/Log.h"

namespace lumvane {
namespace {

bool isPlainName(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '~';
        if (!ok) return false;
    }
    return true;
}

// Splits "Class::method"; nothing unless both parts are there and the method is a name.
bool splitFunctionText(std::string_view text, std::string_view& cls, std::string_view& method) {
    size_t sep = text.rfind("::");
    if (sep == std::string_view::npos || sep == 0) return false;
    method = text.substr(sep + 2);
    cls = text.substr(0, sep);
    return isPlainName(method);
}

// Membership test without building a std::string for the key.
bool contains(const LogFilter::StringSet& set, std::string_view key) {
    return set.find(key) != set.end();
}

}  // namespace

std::optional<std::string> LogFilter::clssName(std::string_view functionText) {
    std::string_view cls, method;
    if (!splitFunctionText(functionText, cls, method)) return std::nullopt;
    return std::string(cls);
}

std::optional<std::string> LogFilter::methodName(std::string_view functionText) {
    std::string_view cls, method;
    if (!splitFunctionText(functionText, cls, method)) return std::nullopt;
    return std::string(method);
}

std::optional<std::string> LogFilter::formatRecord(const LogRecord& record,
                                                      const std::optional<std::string>& message) {
    std::lock_guard guard(lock_);
    // 1. Level.
    if ((record.flag & maxLevel()) != record.flag) return std::nullopt;
    // 2. Only our own records carry a LogTag.
    const auto* tag = dynamic_cast<const LogTag*>(record.tag.get());
    if (!tag) return std::nullopt;
    // 3. Errors and warnings are never dropped by tags, classes or methods.
    if ((record.flag & 3) == 0 && !allFilterDisabled()) {
        // 4. Tags.
        if (!tagFilterDisabled()) {
            const std::vector<std::string>& tags = tag->logTags();
            if (emptyTagsDisabled() && tags.empty()) return std::nullopt;
            for (const std::string& t : tags) {
                if (filterDisabledTags_.count(t) != 0) return std::nullopt;
            }
            if (record.flag == kLogFlagDebug || record.flag == kLogFlagVerbose) {
                for (const std::string& t : tags) {
                    if (filterEnabledTags_.count(t) == 0) return std::nullopt;
                }
            }
        }
        std::string_view cls, method;
        const bool named = splitFunctionText(record.function, cls, method);
        // 5. Classes.
        if (!classFilterDisabled()) {
            if (named && !filterDisabledClasses_.empty() && contains(filterDisabledClasses_, cls)) {
                return std::nullopt;
            }
            if (!filterEnabledClasses_.empty() && (!named || !contains(filterEnabledClasses_, cls))) {
                return std::nullopt;
            }
        }
        // 6. Methods.
        if (!methodFilterDisabled()) {
            if (named && !filterDisabledMethods_.empty() &&
                contains(filterDisabledMethods_, method)) {
                return std::nullopt;
            }
            if (!filterEnabledMethods_.empty() &&
                (!named || !contains(filterEnabledMethods_, method))) {
                return std::nullopt;
            }
        }
    }
    // 7. Kinds, for every record that got here.
    switch (tag->logType()) {
        case LogKindMessage:
            if (messageDisabled()) return std::nullopt;
            break;
        case LogKindValue:
            if (valueDisabled()) return std::nullopt;
            break;
        case LogKindMethodBegin:
        case LogKindMethodEnd:
        case LogKindMethodAltEnd:
        case LogKindMethodFail:
            if (scopeDisabled()) return std::nullopt;
            break;
        case LogKindTimeBegin:
        case LogKindTimeEnd:
            if (timeDisabled()) return std::nullopt;
            break;
        default:
            break;
    }
    // 8. The text (a record without text is dropped as well).
    return message;
}

#define LV_FILTER_SET_OPS(Kind, Kinds, field, RemoveAll, KEY)                             \
    void LogFilter::add##Kind##ToFilter(const std::string& value) {                \
        std::lock_guard guard(lock_);                                                 \
        field.insert(KEY(value));                                                          \
    }                                                                                 \
    void LogFilter::add##Kinds##ToFilter(const std::vector<std::string>& values) { \
        std::lock_guard guard(lock_);                                                 \
        for (const std::string& value : values) add##Kind##ToFilter(value);           \
    }                                                                                 \
    void LogFilter::remove##Kind##FromFilter(const std::string& value) {           \
        std::lock_guard guard(lock_);                                                 \
        field.erase(KEY(value));                                                           \
    }                                                                                 \
    void LogFilter::RemoveAll() {                                                  \
        std::lock_guard guard(lock_);                                                 \
        field.clear();                                                                \
    }

LV_FILTER_SET_OPS(EnabledTag, EnabledTags, filterEnabledTags_, removeAllEnabledTagsFromFilter, std::string)
LV_FILTER_SET_OPS(DisabledTag, DisabledTags, filterDisabledTags_, removeAllDisabledTagsFromFilter, std::string)
LV_FILTER_SET_OPS(EnabledClass, EnabledClasses, filterEnabledClasses_,
                   removeAllEnabledClassesFromFilter, currentClassName)
LV_FILTER_SET_OPS(DisabledClass, DisabledClasses, filterDisabledClasses_,
                   removeAllDisabledClassesFromFilter, currentClassName)
LV_FILTER_SET_OPS(EnabledMethod, EnabledMethods, filterEnabledMethods_,
                   removeAllEnabledMethodsFromFilter, std::string)
LV_FILTER_SET_OPS(DisabledMethod, DisabledMethods, filterDisabledMethods_,
                   removeAllDisabledMethodFromFilter, std::string)
#undef LV_FILTER_SET_OPS

#define LV_FILTER_SET_PROPERTY(getter, Setter, field, KEYS)     \
    LogFilter::StringSet LogFilter::getter() const { \
        std::lock_guard guard(lock_);                      \
        return field;                                      \
    }                                                      \
    void LogFilter::Setter(StringSet values) {          \
        std::lock_guard guard(lock_);                      \
        field = KEYS(std::move(values));                         \
    }

LV_FILTER_SET_PROPERTY(filterEnabledTags, setFilterEnabledTags, filterEnabledTags_, std::move)
LV_FILTER_SET_PROPERTY(filterDisabledTags, setFilterDisabledTags, filterDisabledTags_, std::move)
LV_FILTER_SET_PROPERTY(filterEnabledClasses, setFilterEnabledClasses, filterEnabledClasses_, currentClassNames)
LV_FILTER_SET_PROPERTY(filterDisabledClasses, setFilterDisabledClasses, filterDisabledClasses_, currentClassNames)
LV_FILTER_SET_PROPERTY(filterEnabledMethods, setFilterEnabledMethods, filterEnabledMethods_, std::move)
LV_FILTER_SET_PROPERTY(filterDisabledMethods, setFilterDisabledMethods, filterDisabledMethods_, std::move)
#undef LV_FILTER_SET_PROPERTY

}  // namespace lumvane
