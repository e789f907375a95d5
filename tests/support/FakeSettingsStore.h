#pragma once

#include "FailSwitch.h"
#include "settings/SettingsStore.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace kr572::test {

class FakeSettingsStore : public SettingsStore {
public:
    enum class Op { Read, Write };

    std::string ReadSetting(const std::string& application, const std::string& section, const std::string& key,
                            const std::string& defaultText) override
    {
        fail.check(Op::Read);
        auto it = values.find({application, section, key});
        return it == values.end() ? defaultText : it->second;
    }

    void WriteSetting(const std::string& application, const std::string& section, const std::string& key,
                      const std::string& text) override
    {
        fail.check(Op::Write);
        values[{application, section, key}] = text;
        writes.push_back(key + "=" + text);
    }

    // Shortcuts for the panel's own section.
    void put(const std::string& key, const std::string& text) { values[{"572set32", "Startup", key}] = text; }
    bool has(const std::string& key) const { return values.count({"572set32", "Startup", key}) > 0; }
    std::string get(const std::string& key) const
    {
        auto it = values.find({"572set32", "Startup", key});
        return it == values.end() ? std::string("<absent>") : it->second;
    }

    FailSwitch<Op> fail;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> values;
    std::vector<std::string> writes; // "Key=Text", in order
};

} // namespace kr572::test
