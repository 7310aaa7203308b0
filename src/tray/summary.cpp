// The strict reader of "tray:summary" payloads. nlohmann-json does the
// lexing through its SAX interface; this file decides what the values mean
// and says in its own words what was wrong and where.
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "tray/tray.hpp"

namespace orvane::tray {
namespace {

using Json = nlohmann::json;

// Walks the text for the parser and counts the bytes it has taken, so that
// the reader knows where each value ends.
//
// The parser takes a NUL byte for the end of the text, as if it were a C
// string, and would accept `{}` followed by NUL and anything at all. It is
// shown a control character in its place instead, which JSON refuses
// wherever it stands (inside a string too, unescaped), so the text is read
// to its real end and the error names the place of the NUL.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
    reference operator*() const { return *at_ == '\0' ? NUL_STAND_IN : *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++*taken_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.at_ == b.at_;
    }

private:
    static constexpr char NUL_STAND_IN = '\x01';
    const char* at_;
    std::size_t* taken_;
};

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::array<std::string_view, 3> SESSION_MEMBERS = {"title", "project", "href"};
constexpr std::array<std::string_view, 2> PROJECT_MEMBERS = {"name", "href"};
constexpr std::array<std::string_view, 4> SUMMARY_LISTS = {"needsYou", "running", "recent",
                                                           "projects"};
constexpr std::size_t PROJECTS = 3;  // the one list of ProjectRow

class Reader final : public nlohmann::json_sax<Json> {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::size_t* taken() { return &taken_; }
    const std::optional<Error>& error() const { return error_; }
    std::optional<Summary> result() { return std::move(summary_); }

    // ---- values
    bool null() override {
        if (stack_.empty()) {
            token_start();
            done_ = true;  // no summary
            return true;
        }
        return scalar("null");
    }
    bool boolean(bool value) override { return scalar(value ? "boolean true" : "boolean false"); }
    bool number_integer(number_integer_t value) override {
        return scalar("integer " + std::to_string(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar("integer " + std::to_string(value));
    }
    bool number_float(number_float_t, const string_t& text) override {
        return scalar("number " + text);
    }
    bool string(string_t& value) override { return scalar("a string", &value); }
    // JSON text has no binary values; only the binary formats produce them.
    bool binary(binary_t&) override { return scalar("binary data"); }

    // ---- containers
    bool start_object(std::size_t) override {
        std::size_t at = token_start();
        if (stack_.empty()) {
            summary_.emplace();
            return open(Frame::Kind::Summary, true);
        }
        Frame& parent = stack_.back();
        switch (parent.kind) {
            case Frame::Kind::Summary:
            case Frame::Kind::SessionRow:
            case Frame::Kind::ProjectRow:
                if (parent.member >= 0) {
                    return refuse(expected_for(parent), "an object", at);
                }
                return open(Frame::Kind::Skipped, true);
            case Frame::Kind::SessionList:
                list(parent.list).emplace_back();
                return open(Frame::Kind::SessionRow, true);
            case Frame::Kind::ProjectList:
                summary_->projects.emplace_back();
                return open(Frame::Kind::ProjectRow, true);
            case Frame::Kind::Skipped:
                return open(Frame::Kind::Skipped, true);
        }
        return false;
    }

    bool start_array(std::size_t) override {
        std::size_t at = token_start();
        if (stack_.empty()) {
            return refuse(top_expected(), "a list", at);
        }
        Frame& parent = stack_.back();
        switch (parent.kind) {
            case Frame::Kind::Summary:
                if (parent.member >= 0) {
                    std::size_t which = static_cast<std::size_t>(parent.member);
                    Frame::Kind kind =
                        which == PROJECTS ? Frame::Kind::ProjectList : Frame::Kind::SessionList;
                    return open(kind, false, which);
                }
                return open(Frame::Kind::Skipped, false);
            case Frame::Kind::SessionRow:
            case Frame::Kind::ProjectRow:
                if (parent.member >= 0) {
                    return refuse(expected_for(parent), "a list", at);
                }
                return open(Frame::Kind::Skipped, false);
            case Frame::Kind::SessionList:
            case Frame::Kind::ProjectList:
                return refuse(element_expected(parent), "a list", at);
            case Frame::Kind::Skipped:
                return open(Frame::Kind::Skipped, false);
        }
        return false;
    }

    bool key(string_t& name) override {
        std::size_t at = token_start();
        Frame& frame = stack_.back();
        frame.state = Frame::State::AfterKey;
        frame.member = -1;
        std::span<const std::string_view> known = members(frame.kind);
        for (std::size_t i = 0; i < known.size(); ++i) {
            if (known[i] == name) {
                if (frame.given & (1u << i)) {
                    return fail_at("duplicate field \"" + name + "\" of " + record(frame.kind), at);
                }
                frame.given |= 1u << i;
                frame.member = static_cast<int>(i);
            }
        }
        return true;
    }

    bool end_object() override {
        std::size_t at = token_start();
        const Frame& frame = stack_.back();
        std::span<const std::string_view> known = members(frame.kind);
        if (frame.kind != Frame::Kind::Summary) {
            // Every member of a row is required; name the first one missing.
            for (std::size_t i = 0; i < known.size(); ++i) {
                if (!(frame.given & (1u << i))) {
                    return fail_at(
                        "missing field \"" + std::string(known[i]) + "\" of " + record(frame.kind),
                        at);
                }
            }
        }
        return close();
    }

    bool end_array() override {
        token_start();
        return close();
    }

    // The lexer or the grammar refused the text: find the offending token
    // by retracing the text from the end of the last good one.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        // `position` counts the bytes read up to and including the one that
        // failed, or one more than the text at its end.
        std::size_t failed = std::min(position == 0 ? 0 : position - 1, text_.size());
        std::size_t at = skip_space(end_);
        if (done_) {
            return fail_at("trailing characters", at);
        }
        if (stack_.empty()) {
            return bad_value(at, failed, "expected a value");
        }
        const Frame& frame = stack_.back();
        if (frame.object) {
            switch (frame.state) {
                case Frame::State::First:
                    return bad_key(at, failed, "expected a string key or \"}\"");
                case Frame::State::AfterKey:
                    if (at < text_.size() && text_[at] == ':') {
                        return bad_value(skip_space(at + 1), failed, "expected a value");
                    }
                    return unexpected(at, "expected \":\"");
                case Frame::State::AfterValue:
                    if (at < text_.size() && text_[at] == ',') {
                        return bad_key(skip_space(at + 1), failed, "expected a string key");
                    }
                    return unexpected(at, "expected \",\" or \"}\"");
            }
        }
        switch (frame.state) {
            case Frame::State::First:
            case Frame::State::AfterKey:
                return bad_value(at, failed, "expected a value or \"]\"");
            case Frame::State::AfterValue:
                if (at < text_.size() && text_[at] == ',') {
                    return bad_value(skip_space(at + 1), failed, "expected a value");
                }
                return unexpected(at, "expected \",\" or \"]\"");
        }
        return false;
    }

private:
    struct Frame {
        enum class Kind { Summary, SessionList, ProjectList, SessionRow, ProjectRow, Skipped };
        // Where the grammar stands inside the container: just opened, after
        // a key (objects), or after a value. Separators are not reported by
        // the parser; an error message retraces them from the text.
        enum class State { First, AfterKey, AfterValue };

        Kind kind;
        bool object;
        std::size_t list = 0;  // SessionList: which of the Summary's lists
        State state = State::First;
        int member = -1;     // objects: the known member the next value is for
        unsigned given = 0;  // objects: the known members seen, by index
    };

    static std::span<const std::string_view> members(Frame::Kind kind) {
        switch (kind) {
            case Frame::Kind::Summary:
                return SUMMARY_LISTS;
            case Frame::Kind::SessionRow:
                return SESSION_MEMBERS;
            case Frame::Kind::ProjectRow:
                return PROJECT_MEMBERS;
            default:
                return {};
        }
    }

    static std::string record(Frame::Kind kind) {
        switch (kind) {
            case Frame::Kind::Summary:
                return "struct Summary";
            case Frame::Kind::SessionRow:
            case Frame::Kind::SessionList:
                return "struct SessionRow";
            default:
                return "struct ProjectRow";
        }
    }

    // What a value had to be, for the message when it is not.
    struct Expected {
        std::string subject;
        std::string what;
    };

    static Expected top_expected() { return {"invalid type", "struct Summary or null"}; }

    // The value of an object's known member.
    static Expected expected_for(const Frame& frame) {
        auto which = static_cast<std::size_t>(frame.member);
        std::string subject = "invalid type for field \"" +
                              std::string(members(frame.kind)[which]) + "\" of " +
                              record(frame.kind);
        if (frame.kind != Frame::Kind::Summary) {
            return {subject, "a string"};
        }
        return {subject, "a list of " + record(which == PROJECTS ? Frame::Kind::ProjectRow
                                                                 : Frame::Kind::SessionRow)};
    }

    static Expected element_expected(const Frame& list) {
        std::size_t which = list.kind == Frame::Kind::ProjectList ? PROJECTS : list.list;
        return {"invalid type for an element of \"" + std::string(SUMMARY_LISTS[which]) + "\"",
                record(list.kind)};
    }

    std::vector<SessionRow>& list(std::size_t which) {
        return which == 0 ? summary_->needs_you : which == 1 ? summary_->running : summary_->recent;
    }

    bool scalar(const std::string& found, std::string* text = nullptr) {
        std::size_t at = token_start();
        if (stack_.empty()) {
            return refuse(top_expected(), found, at);
        }
        Frame& frame = stack_.back();
        switch (frame.kind) {
            case Frame::Kind::Summary:
                if (frame.member >= 0) {
                    return refuse(expected_for(frame), found, at);
                }
                break;
            case Frame::Kind::SessionRow:
            case Frame::Kind::ProjectRow:
                if (frame.member >= 0) {
                    if (text == nullptr) {
                        return refuse(expected_for(frame), found, at);
                    }
                    store(frame, std::move(*text));
                }
                break;
            case Frame::Kind::SessionList:
            case Frame::Kind::ProjectList:
                return refuse(element_expected(frame), found, at);
            case Frame::Kind::Skipped:
                break;
        }
        frame.state = Frame::State::AfterValue;
        return true;
    }

    void store(const Frame& frame, std::string&& value) {
        if (frame.kind == Frame::Kind::ProjectRow) {
            ProjectRow& row = summary_->projects.back();
            (frame.member == 0 ? row.name : row.href) = std::move(value);
            return;
        }
        const Frame& owner = stack_[stack_.size() - 2];
        SessionRow& row = list(owner.list).back();
        (frame.member == 0   ? row.title
         : frame.member == 1 ? row.project
                             : row.href) = std::move(value);
    }

    bool open(Frame::Kind kind, bool object, std::size_t which = 0) {
        stack_.push_back(Frame{.kind = kind, .object = object, .list = which});
        return true;
    }

    bool close() {
        stack_.pop_back();
        if (stack_.empty()) {
            done_ = true;
        } else {
            stack_.back().state = Frame::State::AfterValue;
        }
        return true;
    }

    // ---- positions

    std::size_t skip_space(std::size_t at) const {
        while (at < text_.size() && is_json_space(text_[at])) {
            ++at;
        }
        return at;
    }

    // Called at each event: where its token starts (after white space and
    // the one separator that may come before it). Also notes where the token
    // ends, which the next event starts from.
    std::size_t token_start() {
        std::size_t at = skip_space(end_);
        if (at < text_.size() && (text_[at] == ',' || text_[at] == ':')) {
            at = skip_space(at + 1);
        }
        end_ = std::min(taken_, text_.size());
        // The lexer reads one byte past a number to see where it ends; a
        // number itself always ends in a digit.
        if (at < text_.size() && is_number_start(text_[at]) && end_ > at + 1 &&
            !is_digit(text_[end_ - 1])) {
            --end_;
        }
        return at;
    }

    static bool is_number_start(char c) { return c == '-' || is_digit(c); }

    // "line L column C" of a byte offset; columns count characters, so the
    // continuation bytes of UTF-8 sequences are not counted.
    std::string place(std::size_t at) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
        return "line " + std::to_string(line) + " column " + std::to_string(column);
    }

    bool fail_at(const std::string& what, std::size_t at) {
        error_ = Error{ErrorKind::Invalid, what + " at " + place(at)};
        return false;
    }

    bool refuse(const Expected& expected, const std::string& found, std::size_t at) {
        return fail_at(expected.subject + ": found " + found + ", expected " + expected.what, at);
    }

    // A value was due at `at` and did not lex; `failed` is the byte the
    // lexer stopped at.
    bool bad_value(std::size_t at, std::size_t failed, const std::string& otherwise) {
        if (at >= text_.size()) {
            return end_of_input(at);
        }
        char c = text_[at];
        if (c == '"') {
            return bad_string(failed);
        }
        if (is_number_start(c)) {
            return fail_at("invalid number", at);
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            return fail_at("invalid literal", at);
        }
        return fail_at(otherwise, at);
    }

    bool bad_key(std::size_t at, std::size_t failed, const std::string& otherwise) {
        if (at >= text_.size()) {
            return end_of_input(at);
        }
        if (text_[at] == '"') {
            return bad_string(failed);
        }
        return fail_at(otherwise, at);
    }

    bool bad_string(std::size_t failed) {
        if (failed >= text_.size()) {
            return fail_at("unexpected end of input in a string", failed);
        }
        unsigned char c = static_cast<unsigned char>(text_[failed]);
        if (c < 0x20) {
            return fail_at("invalid string: control character not escaped", failed);
        }
        if (c >= 0x80) {
            return fail_at("invalid string: not UTF-8", failed);
        }
        return fail_at("invalid string: bad escape", failed);
    }

    bool unexpected(std::size_t at, const std::string& what) {
        return at >= text_.size() ? end_of_input(at) : fail_at(what, at);
    }

    bool end_of_input(std::size_t at) {
        std::string_view inside = stack_.empty()         ? "a value"
                                  : stack_.back().object ? "an object"
                                                         : "a list";
        return fail_at("unexpected end of input in " + std::string(inside), at);
    }

    std::string_view text_;
    std::size_t taken_ = 0;  // bytes the lexer has read
    std::size_t end_ = 0;    // where the last token ended
    std::vector<Frame> stack_;
    bool done_ = false;  // the one top-level value is complete
    std::optional<Summary> summary_;
    std::optional<Error> error_;
};

}  // namespace

Result<std::optional<Summary>> parse_summary(std::string_view text) {
    // A byte-order mark is not JSON white space; the lexer would pass over it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail(ErrorKind::Invalid, "expected a value at line 1 column 1");
    }
    Reader reader(text);
    try {
        CountingIterator first(text.data(), reader.taken());
        CountingIterator last(text.data() + text.size(), reader.taken());
        if (Json::sax_parse(first, last, &reader)) {
            return reader.result();
        }
    } catch (const std::exception& e) {
        return fail(ErrorKind::Invalid, std::string("the summary could not be read: ") + e.what());
    }
    if (reader.error()) {
        return std::unexpected(*reader.error());
    }
    return fail(ErrorKind::Invalid, "the summary could not be read");
}

}  // namespace orvane::tray
