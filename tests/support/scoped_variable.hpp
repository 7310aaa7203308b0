// An environment variable set for the length of one test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::testing {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::filesystem::path& value) : name_(name) {
        if (const char* saved = std::getenv(name)) {
            saved_ = saved;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace orvane::testing
