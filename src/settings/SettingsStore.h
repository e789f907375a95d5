#pragma once

#include <string>

namespace kr572 {

// A per-user store of texts addressed by application, section and key. Both operations may throw Failure.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or defaultText when the key is absent.
    virtual std::string ReadSetting(const std::string& application, const std::string& section,
                                    const std::string& key, const std::string& defaultText) = 0;
    // Creates or replaces; the text has reached the file when this returns.
    virtual void WriteSetting(const std::string& application, const std::string& section,
                              const std::string& key, const std::string& text) = 0;
};

} // namespace kr572
