/*
 * Parses replay files into a flat list of input entries plus a tick-sorted index, and parses
 * frame-hash files into fixed 16-byte slots per tick. replayfile_parse splits the text into lines
 * and hands them to a Reader. The Reader checks the first nonblank line for the version and stores
 * the seed, stopped_at and recorded_at header lines in fields. It hands each bracketed record line
 * to a RecordReader, which turns the array literal into Items. The Reader then matches the first
 * item against the caller's names and stores the values, keeping text bytes in one shared buffer
 * by offset and length. After the last line by_tick is sorted so replayfile_tick can binary-search
 * one tick; any failure resets the output and sets the error.
 */
#include "input/replay_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Used by excerpt, and four times over as the cap on a bare symbol's name.
constexpr size_t excerpt_length = 80;
constexpr size_t kept_items = 8;   // a record has 6 or 7; more are only counted
constexpr size_t hash_size = 16;
// Sixteen dashes fill the slot of every tick that has no hash line, so each tick keeps a 16-byte
// slot at tick * 16.
constexpr const char *no_hash = "----------------";

bool blank(char c)
{
    // The line feed is left out, so callers that also skip it test it separately; skip_space skips
    // only spaces and tabs.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view strip(std::string_view text)
{
    while (!text.empty() && (blank(text.front()) || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (blank(text.back()) || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The first characters of a line for a message, cut between two characters.
std::string excerpt(std::string_view line)
{
    if (line.size() <= excerpt_length) {
        return std::string(line);
    }
    size_t cut = excerpt_length;
    // Backs up over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the start of a
    // character: if byte 80 is the second byte of a two-byte character, cut becomes 79 and 79
    // bytes plus "..." are returned.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        cut--;
    }
    return std::string(line.substr(0, cut)) + "...";
}

// Whitespace-separated words, as String#split(" ") gives them.
std::vector<std::string_view> words_of(std::string_view text)
{
    // Runs of blanks and line feeds give no empty words, and an empty or all-blank text gives an
    // empty vector.
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (blank(text[at]) || text[at] == '\n')) {
            at++;
        }
        size_t start = at;
        while (at < text.size() && !blank(text[at]) && text[at] != '\n') {
            at++;
        }
        if (at > start) {
            words.push_back(text.substr(start, at - start));
        }
    }
    return words;
}

// String#to_i: an optional sign and the digits that follow; 0 without any.
// False when the number does not fit.
bool leading_integer(std::string_view text, int64_t *out)
{
    size_t at = 0;
    // Leading blanks are skipped, but the sign must follow them directly; a text with no digits
    // stores 0 and still returns true.
    while (at < text.size() && blank(text[at])) {
        at++;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        at++;
    }
    uint64_t value = 0;
    // A negative number may be one larger than INT64_MAX, so "-9223372036854775808" fits while the
    // same digits without a sign do not.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; at < text.size() && digit(text[at]); at++) {
        const uint64_t d = static_cast<uint64_t>(text[at] - '0');
        // Tests value * 10 + d <= limit without overflowing: with limit INT64_MAX, value
        // 922337203685477580 and d 8, (limit - 8) / 10 is 922337203685477579, which is smaller
        // than value, so the number is refused; d 7 is accepted and gives INT64_MAX.
        if (value > (limit - d) / 10) {
            return false;
        }
        value = value * 10 + d;
    }
    *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
}

// String#to_f: the longest leading decimal number (sign, digits, fraction,
// exponent); 0.0 without one.
double leading_float(std::string_view text)
{
    // Unlike leading_integer, no leading blanks are skipped; callers pass single words.
    size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        at++;
    }
    size_t digits = 0;
    while (at < text.size() && digit(text[at])) {
        at++;
        digits++;
    }
    // A dot counts only when a digit follows it, so "5." reads as 5 and ".5" reads as 0.5.
    if (at < text.size() && text[at] == '.' && at + 1 < text.size() && digit(text[at + 1])) {
        at++;
        while (at < text.size() && digit(text[at])) {
            at++;
            digits++;
        }
    }
    // A lone sign or a word of letters gives 0.0 without looking for an exponent.
    if (digits == 0) {
        return 0.0;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+')) {
            exponent++;
        }
        // An 'e' with no digits after it, as in "2e", is left out of the copied number.
        if (exponent < text.size() && digit(text[exponent])) {
            at = exponent;
            while (at < text.size() && digit(text[at])) {
                at++;
            }
        }
    }
    // The number is at most as long as the word; strtod needs it terminated.
    const std::string number(text.substr(0, at));
    return std::strtod(number.c_str(), nullptr);
}

// An optional sign followed by one or more digits only; "+" and "" are false.
bool integer_text(std::string_view word)
{
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
        word.remove_prefix(1);
    }
    return !word.empty() && std::all_of(word.begin(), word.end(), digit);
}

// Only the characters are checked, not their order, so a word such as "1e-" passes.
bool number_text(std::string_view word)
{
    return std::all_of(word.begin(), word.end(), [](char c) {
        return digit(c) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    });
}

bool hex_digit(char c)
{
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// String#to_i(16) of the leading hex digits.
uint64_t leading_hex(std::string_view text, bool *fits)
{
    // Reading stops at the first character that is not a hex digit; an empty text gives 0 with
    // fits true.
    uint64_t value = 0;
    *fits = true;
    for (char c : text) {
        if (!hex_digit(c)) {
            break;
        }
        const uint64_t d = digit(c) ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>((c | 0x20) - 'a' + 10);
        // Shifting in another digit when value is above UINT64_MAX >> 4 would lose its top bits,
        // so fits becomes false and 0 is returned; leading zeros never trip this.
        if (value > (UINT64_MAX >> 4)) {
            *fits = false;
            return 0;
        }
        value = value * 16 + d;
    }
    return value;
}

bool append_utf8(std::string &out, uint64_t code)
{
    // Codes above U+10FFFF are refused; every smaller value, surrogates included, is encoded.
    if (code > 0x10FFFF) {
        return false;
    }
    // Example: U+00E9 is below 0x800 and gives the two bytes 0xC3 0xA9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
}

enum class ItemKind { symbol, text, nil, is_false, is_true, integer, number };

// One element of a record array; only the fields that match kind carry meaning.
struct Item {
    ItemKind kind = ItemKind::nil;
    bool word = false;        // a bare word that is no number, read as one
    int64_t integer = 0;
    double number = 0.0;
    std::string text;         // a symbol's name or a text's bytes
};

// One record line, character by character.
class RecordReader {
public:
    // Holds only a view, so the line must outlive the reader.
    explicit RecordReader(std::string_view line) : line_(line) {}

    // The items of the record; false when it is not an array literal.
    bool read(Item *items, size_t *count, std::string *why)
    {
        *count = 0;
        if (!expect('[')) {
            return false;
        }
        skip_space();
        // "[]" reads as a valid record with count 0, which Reader::record then refuses by count.
        if (peek() == ']') {
            at_++;
        } else {
            for (;;) {
                Item scratch;
                // Elements past kept_items are parsed into a scratch Item, so the whole line is
                // still checked and counted but only the first eight are kept.
                Item &item = *count < kept_items ? items[*count] : scratch;
                item = Item{};
                if (!value(item, why)) {
                    return false;
                }
                (*count)++;
                skip_space();
                // A line that ends after a value with no closing bracket is not an array literal.
                if (eos()) {
                    return false;
                }
                const char c = line_[at_++];
                if (c == ']') {
                    break;
                }
                if (c != ',') {
                    return false;
                }
            }
        }
        // Only spaces and tabs may follow the closing bracket.
        skip_space();
        return eos();
    }

private:
    bool eos() const { return at_ >= line_.size(); }
    // The NUL returned at the end matches no case in value, so bare_word yields an empty word and
    // the value fails.
    char peek() const { return eos() ? '\0' : line_[at_]; }

    void skip_space()
    {
        while (!eos() && (line_[at_] == ' ' || line_[at_] == '\t')) {
            at_++;
        }
    }

    bool expect(char c)
    {
        skip_space();
        if (eos() || line_[at_] != c) {
            return false;
        }
        at_++;
        return true;
    }

    // Up to the next separator; a Symbol may end in ?, ! or =.
    std::string_view bare_word()
    {
        const size_t start = at_;
        // A quote or colon inside a bare word stays part of the word.
        while (!eos() && line_[at_] != ',' && line_[at_] != ']' && line_[at_] != ' ' && line_[at_] != '\t') {
            at_++;
        }
        return line_.substr(start, at_ - start);
    }

    bool value(Item &item, std::string *why)
    {
        skip_space();
        const char c = peek();
        if (c == '"') {
            at_++;
            item.kind = ItemKind::text;
            return quoted(item.text, why);
        }
        if (c == ':') {
            at_++;
            item.kind = ItemKind::symbol;
            // A quoted symbol such as :"a b" goes through the same escapes and length limit as a
            // text.
            if (peek() == '"') {
                at_++;
                return quoted(item.text, why);
            }
            const std::string_view word = bare_word();
            if (word.empty()) {
                return false;
            }
            // A bare symbol's name keeps at most 320 bytes; longer names are cut, not refused.
            item.text.assign(word.size() > excerpt_length * 4 ? word.substr(0, excerpt_length * 4) : word);
            return true;
        }
        const std::string_view word = bare_word();
        if (word.empty()) {
            return false;
        }
        if (word == "true") {
            item.kind = ItemKind::is_true;
        } else if (word == "false") {
            item.kind = ItemKind::is_false;
        } else if (word == "nil") {
            item.kind = ItemKind::nil;
        } else if (word == "Infinity" || word == "-Infinity") {
            item.kind = ItemKind::number;
            item.number = word[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        } else if (integer_text(word)) {
            item.kind = ItemKind::integer;
            if (!leading_integer(word, &item.integer)) {
                *why = "a number does not fit";
                return false;
            }
        } else {
            // Older files hold numbers as bare words: read as numbers.
            item.kind = ItemKind::number;
            // A word of other characters such as "abc" still reads as 0.0, but this flag keeps it
            // from passing as an event number or tick.
            item.word = !number_text(word);
            item.number = leading_float(word);
        }
        return true;
    }

    // An unterminated text fails with why left empty, so the caller reports plain corruption.
    bool quoted(std::string &out, std::string *why)
    {
        for (;;) {
            if (eos()) {
                return false;
            }
            const char c = line_[at_++];
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (eos() || !escape(out)) {
                    return false;
                }
            } else {
                out += c;
            }
            // The length is checked after every character, so a text is refused as soon as it
            // passes the limit, and why names the cause.
            if (out.size() > replayfile_max_text) {
                *why = "a text is longer than " + std::to_string(replayfile_max_text) + " bytes";
                return false;
            }
        }
    }

    bool escape(std::string &out)
    {
        // Callers check for end of line first, so at least one character follows the backslash.
        const char c = line_[at_++];
        switch (c) {
        case 'n': out += '\n'; return true;
        case 't': out += '\t'; return true;
        case 'r': out += '\r'; return true;
        case 'e': out += '\x1b'; return true;
        case 'a': out += '\a'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'v': out += '\v'; return true;
        case 's': out += ' '; return true;
        // \0 is a single NUL; any digits after it stay literal characters.
        case '0': out += '\0'; return true;
        case 'x': {
            const size_t start = at_;
            // One or two hex digits: "\x41" gives the byte 0x41, while "\x4g" gives 0x04 and
            // leaves the g to be read as a plain character.
            while (at_ - start < 2 && !eos() && hex_digit(line_[at_])) {
                at_++;
            }
            if (at_ == start) {
                return false;
            }
            bool fits = true;
            out += static_cast<char>(leading_hex(line_.substr(start, at_ - start), &fits));
            return true;
        }
        case 'u': {
            if (peek() == '{') {
                at_++;
                // The braces hold code points separated by blanks, each appended as UTF-8; empty
                // braces add nothing, and a missing closing brace fails.
                const size_t close = line_.find('}', at_);
                if (close == std::string_view::npos) {
                    return false;
                }
                const std::string_view codes = line_.substr(at_, close - at_);
                at_ = close + 1;
                for (std::string_view code : words_of(codes)) {
                    bool fits = true;
                    if (!append_utf8(out, leading_hex(code, &fits)) || !fits) {
                        return false;
                    }
                }
                return true;
            }
            const size_t start = at_;
            while (at_ - start < 4 && !eos() && hex_digit(line_[at_])) {
                at_++;
            }
            // Without braces exactly four hex digits are needed.
            if (at_ - start != 4) {
                return false;
            }
            bool fits = true;
            return append_utf8(out, leading_hex(line_.substr(start, 4), &fits));
        }
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            int value = c - '0';
            // Up to three octal digits; value & 255 keeps the low byte, so "\777" (511) becomes
            // 0xFF.
            for (int digits = 1; digits < 3 && !eos() && line_[at_] >= '0' && line_[at_] <= '7'; digits++) {
                value = value * 8 + (line_[at_++] - '0');
            }
            out += static_cast<char>(value & 255);
            return true;
        }
        default:
            // Any other escaped character stands for itself, as with \" and \\.
            out += c;
            return true;
        }
    }

    std::string_view line_;
    size_t at_ = 0;
};

// Item#inspect for the message about a record's name.
std::string item_text(const Item &item)
{
    switch (item.kind) {
    case ItemKind::symbol: return ":" + excerpt(item.text);
    case ItemKind::text: return "\"" + excerpt(item.text) + "\"";
    case ItemKind::nil: return "nil";
    case ItemKind::is_false: return "false";
    case ItemKind::is_true: return "true";
    case ItemKind::integer: return std::to_string(item.integer);
    case ItemKind::number: return std::to_string(item.number);
    }
    return "";
}

int64_t item_to_i(const Item &item)
{
    switch (item.kind) {
    case ItemKind::integer: return item.integer;
    case ItemKind::number:
        // Numbers truncate toward zero; non-finite values or values of 9.2e18 and beyond in size
        // give 0, since casting an out-of-range double to int64_t is undefined.
        return std::isfinite(item.number) && std::fabs(item.number) < 9.2e18 ? static_cast<int64_t>(item.number) : 0;
    case ItemKind::text: {
        int64_t value = 0;
        // A text reads its leading integer; one that does not fit gives 0.
        return leading_integer(item.text, &value) ? value : 0;
    }
    default: return 0;
    }
}

class Reader {
public:
    Reader(std::span<const std::string_view> names, replay_file *out, std::string *error)
        : names_(names), out_(out), error_(error)
    {
        // Looked up once; each index is -1 when the caller's names lack that name.
        key_down_ = find_name("key_down_raw");
        key_up_ = find_name("key_up_raw");
        scancode_down_ = find_name("scancode_down_raw");
        scancode_up_ = find_name("scancode_up_raw");
    }

    // Only "2.0" and "2.1" are accepted; an empty or unmatched first line reports the version as
    // unknown.
    bool version_line(std::string_view first)
    {
        std::string version;
        // The version is the second word, so "replay_version 2.1" yields "2.1".
        if (first.substr(0, 14) == "replay_version") {
            const std::vector<std::string_view> words = words_of(first);
            version = words.size() > 1 ? std::string(words[1]) : "";
        }
        if (version != "2.0" && version != "2.1") {
            *error_ = "* ERROR:\nThe replay file is not compatible with this version of Korvane (replay_version " +
                      (version.empty() ? std::string("unknown") : excerpt(version)) +
                      "; this version reads 2.0 and 2.1).\nThe replay must be recreated: record it again with "
                      "~$recording.start~.\n";
            return false;
        }
        out_->version = version;
        return true;
    }

    bool line(std::string_view raw)
    {
        const std::string_view stripped = strip(raw);
        // Later replay_version lines, including the first one passed again by parse, are skipped
        // here.
        if (stripped.empty() || stripped.substr(0, 14) == "replay_version") {
            return true;
        }
        if (stripped.substr(0, 5) == "seed " || stripped == "seed") {
            // The assignment yields true, so has_seed is set only after the number parsed and the
            // result is unchanged; a bare "seed" reads its own word and stores 0.
            return header_number(stripped, raw, &out_->seed) && (out_->has_seed = true);
        }
        if (stripped.substr(0, 10) == "stopped_at") {
            return header_number(stripped, raw, &out_->stopped_at);
        }
        if (stripped.substr(0, 11) == "recorded_at") {
            // Keeps the rest of the line after the key, stripped and cut to the excerpt length.
            out_->recorded_at = excerpt(strip(stripped.substr(11)));
            out_->has_recorded_at = true;
            return true;
        }
        // stripped is not empty here, so indexing its first character is in range.
        if (stripped[0] == '[') {
            return record(stripped);
        }
        return corrupt(raw);
    }

private:
    // Linear search; with duplicate names the first index wins.
    int find_name(std::string_view name) const
    {
        for (size_t i = 0; i < names_.size(); i++) {
            if (names_[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    bool corrupt(std::string_view line)
    {
        *error_ = "Replay data seems corrupt. I don't know how to parse " + excerpt(line) + ".";
        return false;
    }

    bool header_number(std::string_view stripped, std::string_view raw, int64_t *out)
    {
        // words is never empty because the stripped line is not, so back() is valid; the number is
        // the last word, as in "stopped_at 1200".
        const std::vector<std::string_view> words = words_of(stripped);
        if (!leading_integer(words.back(), out)) {
            return corrupt(raw);
        }
        return true;
    }

    bool record(std::string_view line)
    {
        Item items[kept_items];
        size_t count = 0;
        std::string why;
        RecordReader reader(line);
        if (!reader.read(items, &count, &why)) {
            if (!why.empty()) {
                *error_ = "Replay data seems corrupt: " + why + " in " + excerpt(line) + ".";
                return false;
            }
            return corrupt(line);
        }
        // Only the error message and the value count of mouse_wheel depend on this.
        const bool wheel = count > 0 && items[0].kind == ItemKind::symbol && items[0].text == "mouse_wheel";
        if (count != 6 && count != 7) {
            *error_ = wheel ? "Unable to parse replay entry " + excerpt(line) +
                                  ". Expected 6 or 7 values for mouse_wheel."
                            : "Unable able to parse replay entry " + excerpt(line) + ". Expected 6 or 7 values.";
            return false;
        }
        // The index fits uint16_t because parse refuses more than UINT16_MAX names.
        const int name = items[0].kind == ItemKind::symbol ? find_name(items[0].text) : -1;
        if (name < 0) {
            *error_ = "Replay data seems corrupt. " + item_text(items[0]) + " in " + excerpt(line) +
                      " is not an input event.";
            return false;
        }
        // The last two items are the event number and tick in both the 6- and 7-item layouts.
        const Item &order = items[count - 2];
        const Item &tick = items[count - 1];
        const auto numeric = [](const Item &item) {
            return (item.kind == ItemKind::integer || item.kind == ItemKind::number) && !item.word;
        };
        if (!numeric(order) || !numeric(tick)) {
            *error_ = "Replay data seems corrupt. The event number and tick of " + excerpt(line) +
                      " must be numbers.";
            return false;
        }
        replay_entry entry;
        entry.name = static_cast<uint16_t>(name);
        entry.order = item_to_i(order);
        entry.tick = item_to_i(tick);
        // Seven items give values at 1..3 and the count at 4; six give values at 1..2 and the
        // count at 3. Example [:key_down_raw, 119, nil, 1, 5, 120]: values 119 and nil, count 1,
        // order 5, tick 120.
        entry.value_count = static_cast<uint8_t>(count == 7 ? 3 : 2);
        // A mouse_wheel record ignores its count item and takes all three values.
        int64_t takes = count == 7 ? (wheel ? 3 : item_to_i(items[4])) : item_to_i(items[3]);
        // A count of -1 becomes 0 and a count of 9 becomes value_count.
        takes = std::clamp<int64_t>(takes, 0, entry.value_count);
        entry.count = static_cast<uint8_t>(takes);
        for (int v = 0; v < entry.value_count; v++) {
            if (!value(items[1 + v], &entry.values[v])) {
                *error_ = "Replay data seems corrupt: the file holds too much text.";
                return false;
            }
        }
        out_->entries.push_back(entry);
        add_scancode_press(entry);
        return true;
    }

    // Copies one Item into a replay_value; text is appended to the shared texts buffer and stored
    // as its offset and length there.
    bool value(const Item &item, replay_value *out)
    {
        switch (item.kind) {
        case ItemKind::nil: out->kind = replay_value_kind::nil; return true;
        case ItemKind::is_false: out->kind = replay_value_kind::is_false; return true;
        case ItemKind::is_true: out->kind = replay_value_kind::is_true; return true;
        case ItemKind::integer:
            out->kind = replay_value_kind::integer;
            out->integer = item.integer;
            return true;
        case ItemKind::number:
            out->kind = replay_value_kind::number;
            out->number = item.number;
            return true;
        case ItemKind::symbol:   // no input takes a Symbol; its name is kept as text
        case ItemKind::text:
            // Offsets and lengths are uint32_t, so the total text stays within UINT32_MAX; false
            // here gives the "too much text" error.
            if (out_->texts.size() + item.text.size() > UINT32_MAX) {
                return false;
            }
            out->kind = replay_value_kind::text;
            out->text.offset = static_cast<uint32_t>(out_->texts.size());
            out->text.length = static_cast<uint32_t>(item.text.size());
            out_->texts += item.text;
            return true;
        }
        return false;
    }

    // Version 2.0 recorded no scancodes: w, a, s and d also press theirs.
    void add_scancode_press(const replay_entry &entry)
    {
        // Acts only on version 2.0 files and only when the first value is an integer key code.
        if (out_->version != "2.0" || entry.values[0].kind != replay_value_kind::integer) {
            return;
        }
        // key_down_raw adds a scancode_down_raw entry and key_up_raw a scancode_up_raw one; other
        // names add nothing.
        const int target = entry.name == key_down_ ? scancode_down_ : entry.name == key_up_ ? scancode_up_ : -1;
        if (target < 0 || (key_down_ < 0 && key_up_ < 0)) {
            return;
        }
        int64_t scancode = 0;
        // Only the four key codes listed get a scancode; any other returns without adding an
        // entry.
        switch (entry.values[0].integer) {
        case 119: scancode = 26; break;
        case 97: scancode = 4; break;
        case 115: scancode = 22; break;
        case 100: scancode = 7; break;
        default: return;
        }
        // The copy keeps the key entry's order and tick, so after the stable sort it lands
        // directly after that entry, with the second value copied unchanged.
        replay_entry press = entry;
        press.name = static_cast<uint16_t>(target);
        press.value_count = 2;
        press.count = 2;
        press.values[0].integer = scancode;
        out_->entries.push_back(press);
    }

    std::span<const std::string_view> names_;
    replay_file *out_;
    std::string *error_;
    int key_down_, key_up_, scancode_down_, scancode_up_;
};

// Lines end at a line feed; one carriage return before it goes too.
template <typename Visit>
bool for_each_line(std::string_view text, Visit visit)
{
    // Empty text calls visit never, and a final line feed gives no empty last line.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!visit(line)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool parse(std::string_view text, std::span<const std::string_view> names, replay_file *out, std::string *error)
{
    *out = replay_file{};
    // The size is checked before any line is read.
    if (text.size() > replayfile_max_bytes) {
        *error = "The replay file is larger than " + std::to_string(replayfile_max_bytes / (1024 * 1024)) + " MiB.";
        return false;
    }
    if (names.size() > UINT16_MAX) {
        *error = "Too many input names.";
        return false;
    }
    Reader reader(names, out, error);
    bool versioned = false;
    const bool read = for_each_line(text, [&](std::string_view line) {
        // Blank lines before the first text are skipped; the first nonblank line must be the
        // version line, and it is then passed on to reader.line, which skips it.
        if (!versioned) {
            const std::string_view first = strip(line);
            if (first.empty()) {
                return true;
            }
            versioned = true;
            if (!reader.version_line(first)) {
                return false;
            }
        }
        return reader.line(line);
    });
    if (!read) {
        return false;
    }
    // An empty or all-blank file fails here with the unknown-version error.
    if (!versioned && !reader.version_line("")) {
        return false;
    }
    // by_tick starts as 0..n-1 and is stable-sorted by tick, then order, so entries that tie on
    // both keep their file order.
    out->by_tick.resize(out->entries.size());
    for (size_t i = 0; i < out->entries.size(); i++) {
        out->by_tick[i] = static_cast<uint32_t>(i);
    }
    const std::vector<replay_entry> &entries = out->entries;
    std::stable_sort(out->by_tick.begin(), out->by_tick.end(), [&entries](uint32_t a, uint32_t b) {
        if (entries[a].tick != entries[b].tick) {
            return entries[a].tick < entries[b].tick;
        }
        return entries[a].order < entries[b].order;
    });
    return true;
}

} // namespace

int replayfile_parse(const char *text, size_t length, std::span<const std::string_view> names, replay_file *out,
                     std::string *error)
{
    // A null out or error returns 0 without touching anything.
    if (!out || !error) {
        return 0;
    }
    try {
        // A null text reads as empty and so fails the version check.
        if (parse(std::string_view(text ? text : "", text ? length : 0), names, out, error)) {
            return 1;
        }
    } catch (const std::bad_alloc &) {
        *error = "Not enough memory to read the replay file.";
    }
    *out = replay_file{};
    // On every failure, memory exhaustion included, out is reset so no partial entries remain.
    return 0;
}

// Returns the positions [begin, end) in by_tick whose entries have this tick; with ticks 3, 5, 5,
// 8 and tick 5 it gives {1, 3}, and an absent tick gives an empty range.
replay_tick_range replayfile_tick(const replay_file &file, int64_t tick)
{
    const auto tick_of = [&file](uint32_t index) { return file.entries[index].tick; };
    const auto begin = std::lower_bound(file.by_tick.begin(), file.by_tick.end(), tick,
                                        [&](uint32_t index, int64_t t) { return tick_of(index) < t; });
    const auto end = std::upper_bound(begin, file.by_tick.end(), tick,
                                      [&](int64_t t, uint32_t index) { return t < tick_of(index); });
    return {static_cast<size_t>(begin - file.by_tick.begin()), static_cast<size_t>(end - file.by_tick.begin())};
}

// The first line, after stripping, must be exactly "frame_hashes 1"; later lines hold either a
// tick and a 16-character hash or a mouse position.
int replayfile_parse_hashes(const char *text, size_t length, int64_t max_tick, std::string *hashes,
                            bool *has_mouse, double *mouse_x, double *mouse_y)
{
    hashes->clear();
    *has_mouse = false;
    *mouse_x = *mouse_y = 0.0;
    // hashes and the mouse outputs are already cleared when this returns 0.
    if (!text || length > replayfile_max_bytes) {
        return 0;
    }
    // A hash line takes more than eight bytes, so no tick of a true file lies
    // beyond length / 8: a tick far past that would only cost memory.
    max_tick = std::min<int64_t>(max_tick, static_cast<int64_t>(length / 8));
    bool first = true;
    bool ok = true;
    try {
        // The result of for_each_line is not used; ok carries the header check and any memory
        // failure.
        for_each_line(std::string_view(text, length), [&](std::string_view raw) {
            const std::string_view line = strip(raw);
            if (first) {
                first = false;
                ok = line == "frame_hashes 1";
                return ok;
            }
            const std::vector<std::string_view> words = words_of(line);
            // Blank lines and lines of a single word are skipped.
            if (words.size() < 2) {
                return true;
            }
            // Only a line of exactly three words counts as a mouse position; a later one
            // overwrites an earlier one.
            if (words[0] == "mouse" && words.size() == 3) {
                *has_mouse = true;
                *mouse_x = leading_float(words[1]);
                *mouse_y = leading_float(words[2]);
            } else if (integer_text(words[0]) && words[1].size() == hash_size) {
                int64_t tick = 0;
                // Negative ticks, ticks past max_tick and ticks too large to fit are skipped.
                if (!leading_integer(words[0], &tick) || tick < 0 || tick > max_tick) {
                    return true;
                }
                // Example: with hashes empty, tick 2 pads 32 dashes and then inserts the hash at
                // offset 32; a tick whose slot already exists has its 16 bytes replaced.
                const size_t at = static_cast<size_t>(tick) * hash_size;
                while (hashes->size() < at) {
                    hashes->append(no_hash);
                }
                hashes->replace(at, std::min(hash_size, hashes->size() - at), words[1]);
            }
            return true;
        });
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    // Empty text never reaches the header test, so it counts as a failure.
    if (first) {
        ok = false;
    }
    if (!ok) {
        // On failure only hashes is cleared; mouse values already read are kept.
        hashes->clear();
    }
    return ok ? 1 : 0;
}
