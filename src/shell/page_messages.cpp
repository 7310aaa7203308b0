#include "shell/page_messages.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "url/url.hpp"

namespace orvane::shell {
namespace {

// How much of an oversized request is read to find its id: our page API
// writes the id first.
constexpr std::size_t ID_PREFIX_BYTES = 64;

// The shape of a request, read without building it: whether it is well
// formed, whether it nests too deep, whether an object of it gives a key
// twice, and its id when the id comes before whatever stopped the reading.
// The reader keeps its own stack, so no depth of input recurses here.
class Inspection final : public nlohmann::json_sax<Json> {
public:
    std::optional<Json> id;
    bool too_deep = false;
    std::optional<std::string> repeated_key;
    bool malformed = false;

    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t, const string_t&) override { return value(Json()); }
    bool string(string_t&) override { return value(Json()); }
    bool binary(binary_t&) override { return value(Json()); }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return enter();
    }
    bool end_object() override {
        keys_.pop_back();
        return leave();
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override {
        id_comes_next_ = depth_ == 1 && name == "id";
        if (!keys_.back().insert(name).second) {
            repeated_key = name;
            return false;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        malformed = true;
        return false;
    }

private:
    // Only an integer id can be answered: the page matches answers by it.
    bool value(Json v) {
        if (id_comes_next_ && v.is_number_integer()) {
            id = std::move(v);
        }
        id_comes_next_ = false;
        return true;
    }
    bool enter() {
        id_comes_next_ = false;
        if (++depth_ > MAX_REQUEST_DEPTH) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool id_comes_next_ = false;
    std::vector<std::unordered_set<std::string>> keys_;  // of each object open
};

Inspection inspect(std::string_view text) {
    Inspection inspection;
    // The reader takes a NUL byte for the end of the text and would accept
    // whatever follows it unread: JSON text never holds one.
    const auto nul = text.find('\0');
    Json::sax_parse(text.substr(0, nul), &inspection, Json::input_format_t::json,
                    /*strict=*/true);
    inspection.malformed = inspection.malformed || nul != std::string_view::npos;
    return inspection;
}

PageAnswer refuse(Json id, std::string message) {
    return PageAnswer{std::move(id), fail(ErrorKind::Invalid, std::move(message))};
}

// The permissions are granted by address, so a document whose own origin is
// not its address's (a page the server sandboxed, which has an opaque
// origin) must get none of them.
Result<void> check_origin(const Document& document, std::string_view reported) {
    const std::string denied = "requests are not allowed: ";
    if (reported == "null") {
        return fail(ErrorKind::Denied, denied + "the document has an opaque origin");
    }
    auto address = url::parse(document.url);
    const std::string expected = address ? url::origin(*address) : "null";
    if (reported != expected) {
        return fail(ErrorKind::Denied, denied + "the document's origin " + std::string(reported) +
                                           " is not the origin of its address, " + expected);
    }
    return {};
}

// The address whose grants the document's calls get.
std::string judged_at(const Document& document) {
    return document.stand_in ? std::string(STAND_IN_ADDRESS) : document.url;
}

std::size_t limit_for(const std::set<acl::Operation>& granted) {
    const bool window_only = std::all_of(granted.begin(), granted.end(), [](const auto& operation) {
        return operation.starts_with("window:");
    });
    return window_only ? MAX_WINDOW_REQUEST_BYTES : MAX_REQUEST_BYTES;
}

// What is decided before the request is read: whether its sender may call
// anything, and whether it is larger than anything the sender may call needs.
Result<void> check_sender(const App& app, const Document& document, const PageMessage& message) {
    if (auto trusted = check_origin(document, message.origin); !trusted) {
        return trusted;
    }
    const std::string address = judged_at(document);
    const auto granted = app.permissions().granted(document.window_label, address);
    if (granted.empty()) {
        return fail(ErrorKind::Denied, "requests are not allowed for window \"" +
                                           document.window_label + "\" on " + address);
    }
    if (const auto limit = limit_for(granted); message.request.size() > limit) {
        return fail(ErrorKind::Invalid,
                    "the request is larger than " + std::to_string(limit) + " bytes");
    }
    return {};
}

}  // namespace

std::string new_document_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

std::size_t request_limit(const App& app, const Document& document) {
    return limit_for(app.permissions().granted(document.window_label, judged_at(document)));
}

std::optional<PageAnswer> answer_page_message(const App& app, const Document& document,
                                              const PageMessage& message) {
    if (document.token.empty() || message.token != document.token) {
        return std::nullopt;
    }
    const std::string_view text = message.request;
    if (auto sender = check_sender(app, document, message); !sender) {
        auto start = inspect(text.substr(0, ID_PREFIX_BYTES));
        if (!start.id) {
            return std::nullopt;
        }
        return PageAnswer{std::move(*start.id), std::unexpected(sender.error())};
    }
    auto shape = inspect(text);
    if (!shape.id) {
        return std::nullopt;
    }
    if (shape.too_deep) {
        return refuse(std::move(*shape.id), "the request nests more than " +
                                                std::to_string(MAX_REQUEST_DEPTH) + " levels deep");
    }
    if (shape.repeated_key) {
        return refuse(std::move(*shape.id), "the request gives the key " +
                                                Json(*shape.repeated_key).dump() +
                                                " twice in one object");
    }
    if (shape.malformed) {
        return refuse(std::move(*shape.id), "the request is not valid JSON");
    }
    Json request = Json::parse(text, nullptr, false);
    if (!request.contains("op") || !request["op"].is_string()) {
        return refuse(std::move(*shape.id), "a request needs an operation name");
    }
    const std::string operation = request["op"].get<std::string>();
    // page_call checks the permission before it looks at the arguments.
    Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
    return PageAnswer{std::move(*shape.id),
                      app.page_call({document.window_label, judged_at(document)}, operation, args)};
}

std::string answer_text(const PageAnswer& answer) {
    Json text{{"id", answer.id}, {"ok", answer.result.has_value()}};
    if (answer.result) {
        text["value"] = *answer.result;
    } else {
        text["error"] = answer.result.error().message;
    }
    return text.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane::shell
