// The one result type of the shell: every fallible operation returns
// Result<T>, never throws across a module boundary and never exits.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane {

// Where a failure happened; the update pipeline's phases each have their own
// kind so that a log line says which step failed.
enum class ErrorKind {
    Invalid,      // malformed input: a URL, a document, a page message
    Denied,       // a permission check refused the operation
    Unsupported,  // granted, but this shell does not implement it
    NotFound,     // a window, tray or record that does not exist
    Platform,     // the toolkit or the operating system refused
    Io,
    Feed,
    Manifest,
    Download,
    Signature,
    Archive,
    Install,
};

struct Error {
    ErrorKind kind;
    std::string message;
};

// std::expected that may not be dropped: a failure ignored by mistake is a
// compile error, and one ignored on purpose says so with a cast to void.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result() = default;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace orvane
