#pragma once

#include "common/Failure.h"

#include <map>
#include <string>

namespace kr572::test {

// Makes the Nth next call of an operation fail, or every call, with a description.
template <typename Op>
class FailSwitch {
public:
    void failNth(Op op, int nth, std::string description = "injected failure")
    {
        rules_[op] = Rule{nth, false, std::move(description)};
    }
    void failAlways(Op op, std::string description = "injected failure")
    {
        rules_[op] = Rule{1, true, std::move(description)};
    }
    void heal(Op op) { rules_.erase(op); }
    void healAll() { rules_.clear(); }

    // Called at the start of each operation.
    void check(Op op)
    {
        auto it = rules_.find(op);
        if (it == rules_.end())
            return;
        Rule& rule = it->second;
        if (rule.always)
            throw Failure(rule.description);
        if (--rule.countdown == 0) {
            const std::string description = rule.description;
            rules_.erase(it);
            throw Failure(description);
        }
    }

private:
    struct Rule {
        int countdown;
        bool always;
        std::string description;
    };
    std::map<Op, Rule> rules_;
};

} // namespace kr572::test
