#pragma once

#include <stdexcept>
#include <string>

namespace kr572 {

// Every failing operation at a platform seam throws one of these; what() is the description shown to the user.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& description) : std::runtime_error(description) {}
};

} // namespace kr572
