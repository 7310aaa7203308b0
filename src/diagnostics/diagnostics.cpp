#include "diagnostics/diagnostics.hpp"

#include <system_error>

namespace orvane::diagnostics {

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

}  // namespace orvane::diagnostics
