// Controller mapping lines: the mapping files read at start-up and the mappings a
// game adds (FFI::Misc#add_controller_config). Both take exactly the lines SDL's
// own file loader takes on this platform, and the game's additions are kept,
// one line per controller, in user_controller_mappings.txt of the write
// directory, which the next start reads. Simulation thread (and start-up).
#include "input/controllers.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fs/filehelpers.h"
#include "log/log.h"

namespace {

constexpr const char *user_mappings_name = "user_controller_mappings.txt";
constexpr std::string_view platform_field = "platform:";
// SDL copies the platform's name into a buffer of this size and skips a line
// whose name does not fit.
constexpr size_t sdl_platform_buffer = 64;

// The player's own mappings as they stand in the file: one line per controller
// and platform, in file order. Kept between calls so that a game adding a whole
// database at every start reads the file once, and writes it only for a line it
// does not already hold.
struct UserMappingLine {
    std::string key;   // GUID and platform; empty for a line that names no platform
    std::string text;
};

struct UserMappings {
    std::string path;      // the file these lines were read from; empty before the first read
    off_t size = -1;       // its size and modification time then, to notice other writers
    int64_t mtime_ns = -1;
    std::vector<UserMappingLine> lines;
    bool rewrite = false;  // the file holds a controller twice: write it whole next time
};
UserMappings user_mappings;

// SDL reads a binding's joystick index (a3, b12, h0.4) with atoi and checks it
// only against the device's count, never for a negative value: an index too
// long for an int wraps negative and reads before SDL's arrays when the
// controller is polled. No device has ten thousand buttons or axes, so a line
// with an index of more than four digits is refused before SDL sees it. The
// element is rebuilt as SDL reads it: blanks skipped, and a further ':' starts
// writing again at the front of what was read so far.
bool element_index_fits(const std::string &element)
{
    size_t at = element[0] == '+' || element[0] == '-' ? 1 : 0;
    if (at >= element.size() || (element[at] != 'a' && element[at] != 'b' && element[at] != 'h')) {
        return true;
    }
    int digits = 0;
    for (at++; at < element.size() && element[at] >= '0' && element[at] <= '9'; at++) {
        digits++;
    }
    return digits <= 4;
}

bool mapping_indices_fit(std::string_view line)
{
    int field = 0;
    bool in_element = false;
    std::string element;
    size_t at = 0;
    for (size_t i = 0;; i++) {
        const char c = i < line.size() ? line[i] : '\0';
        if (c == ',' || c == '\0') {
            if (field >= 2 && in_element && !element.empty() && !element_index_fits(element)) {
                return false;
            }
            if (c == '\0') {
                return true;
            }
            field++;
            in_element = false;
            element.clear();
            at = 0;
        } else if (field < 2) {
            continue;  // the GUID and the name
        } else if (c == ':') {
            in_element = true;
            at = 0;
        } else if (c != ' ' && in_element) {
            if (at < element.size()) {
                element[at] = c;
            } else {
                element.push_back(c);
            }
            at++;
        }
    }
}

// The platform a line names as SDL's file loader reads it: the text after the
// first "platform:" up to the next comma. Empty when there is none (no field,
// or no comma after it).
std::string_view line_platform(std::string_view line)
{
    const size_t field = line.find(platform_field);
    if (field == std::string_view::npos) {
        return {};
    }
    const size_t start = field + platform_field.size();
    const size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
        return {};
    }
    return line.substr(start, comma - start);
}

// Whether SDL's file loader hands the line to SDL here: its platform field
// names this platform, in any case. A line without one is for no platform.
bool line_for_this_platform(std::string_view line)
{
    const std::string_view platform = line_platform(line);
    const char *here = SDL_GetPlatform();
    return !platform.empty() && platform.size() + 2 < sdl_platform_buffer && platform.size() == SDL_strlen(here) &&
           SDL_strncasecmp(platform.data(), here, platform.size()) == 0;
}

// A line starting with '#' or a blank is a comment to a reader; SDL's loader
// would file it under a GUID that no device has, so it is skipped here.
bool comment_line(std::string_view line)
{
    return !line.empty() && (line[0] == '#' || line[0] == ' ' || line[0] == '\t');
}

std::string line_key(std::string_view line)
{
    const std::string_view platform = line_platform(line);
    if (platform.empty()) {
        return {};
    }
    std::string key(line.substr(0, line.find(',')));
    key += '|';
    for (char c : platform) {
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return key;
}

// Walks the lines of a mapping text as SDL's file loader does: lines end at a
// line feed (a carriage return stays part of the line, as SDL keeps it), and the
// text ends at its first zero byte.
template <typename Visit>
void for_each_line(const char *text, size_t length, Visit visit)
{
    length = strnlen(text, length);
    size_t start = 0;
    int number = 0;
    while (start < length) {
        const char *newline = static_cast<const char *>(std::memchr(text + start, '\n', length - start));
        const size_t end = newline ? static_cast<size_t>(newline - text) : length;
        visit(std::string_view(text + start, end - start), ++number);
        start = end + 1;
    }
}

// What adding one line did.
enum class LineResult { added, skipped, refused };

// Adds one line if SDL's file loader would, with the index check first. source
// names the file for the warning (null: the game's own call).
LineResult add_line(std::string_view line, const char *source, int number)
{
    if (comment_line(line) || !line_for_this_platform(line)) {
        return LineResult::skipped;
    }
    const std::string text(line);
    if (!mapping_indices_fit(line)) {
        if (source) {
            log_warn("Engine", "%s:%d: controller mapping ignored: a button, axis or hat number is out of range",
                     source, number);
        } else {
            log_warn("Engine", "Controller mapping was not accepted: a button, axis or hat number is out of range");
        }
        return LineResult::refused;
    }
    if (SDL_GameControllerAddMapping(text.c_str()) < 0) {
        if (source) {
            log_warn("Engine", "%s:%d: controller mapping ignored: %.120s", source, number, SDL_GetError());
        } else {
            log_warn("Engine", "Controller mapping was not accepted: %.120s", SDL_GetError());
        }
        return LineResult::refused;
    }
    return LineResult::added;
}

bool file_stat(const std::string &path, off_t *size, int64_t *mtime_ns)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *size = -1;
        *mtime_ns = -1;
        return false;
    }
    *size = info.st_size;
    *mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

// Reads the file into user_mappings unless what is kept is still the file.
void user_mappings_load(const char *directory)
{
    const std::string path = std::string(directory) + "/" + user_mappings_name;
    off_t size = -1;
    int64_t mtime_ns = -1;
    file_stat(path, &size, &mtime_ns);
    if (user_mappings.path == path && user_mappings.size == size && user_mappings.mtime_ns == mtime_ns) {
        return;
    }
    user_mappings.path = path;
    user_mappings.size = size;
    user_mappings.mtime_ns = mtime_ns;
    user_mappings.lines.clear();
    user_mappings.rewrite = false;
    size_t length = 0;
    char *text = loadfile_override(directory, user_mappings_name, &length);
    if (!text) {
        return;
    }
    for_each_line(text, length, [](std::string_view line, int) {
        if (line.empty()) {
            return;
        }
        std::string key = line_key(line);
        if (!key.empty()) {
            for (UserMappingLine &kept : user_mappings.lines) {
                if (kept.key == key) {
                    // A later line wins in SDL's reading too.
                    kept.text = line;
                    user_mappings.rewrite = true;
                    return;
                }
            }
        }
        user_mappings.lines.push_back({std::move(key), std::string(line)});
    });
    SDL_free(text);
}

bool user_mappings_write_all(const char *directory)
{
    std::string text;
    for (const UserMappingLine &line : user_mappings.lines) {
        text += line.text;
        text += '\n';
    }
    return storefile_write_override(directory, user_mappings_name, text.data(), text.size()) != 0;
}

// Keeps an added line in the file: appended when its controller is new there,
// the file rewritten when it replaces that controller's line, nothing written
// when the file holds it already.
void user_mappings_keep(const char *directory, std::string_view line)
{
    user_mappings_load(directory);
    std::string key = line_key(line);
    UserMappingLine *same = nullptr;
    for (UserMappingLine &kept : user_mappings.lines) {
        if (kept.key == key) {
            same = &kept;
            break;
        }
    }
    bool ok = true;
    if (same && same->text == line && !user_mappings.rewrite) {
        return;
    }
    if (same) {
        same->text = line;
    } else {
        user_mappings.lines.push_back({std::move(key), std::string(line)});
    }
    if (same || user_mappings.rewrite) {
        ok = user_mappings_write_all(directory);
        user_mappings.rewrite = !ok;
    } else {
        std::string text(line);
        text += '\n';
        ok = appendfile_write_override(directory, user_mappings_name, text.data(), text.size()) != 0;
    }
    if (!ok) {
        log_warn("Engine", "Couldn't write %s in '%s'", user_mappings_name, directory);
        user_mappings.path.clear();  // read again next time
        return;
    }
    file_stat(user_mappings.path, &user_mappings.size, &user_mappings.mtime_ns);
}

} // namespace

int controllers_add_mappings_text(const char *text, size_t length, const char *source)
{
    if (!text) {
        return 0;
    }
    int added = 0;
    for_each_line(text, length, [&](std::string_view line, int number) {
        if (add_line(line, source, number) == LineResult::added) {
            added++;
        }
    });
    return added;
}

int controllers_add_mappings_file(const char *path)
{
    size_t length = 0;
    char *text = loadfile(path, &length);
    if (!text) {
        return -1;
    }
    const int added = controllers_add_mappings_text(text, length, path);
    SDL_free(text);
    return added;
}

int controllers_add_user_mapping(const char *mapping, const char *directory)
{
    if (!mapping) {
        return 0;
    }
    int added = 0;
    int other_platform = 0;
    for_each_line(mapping, SDL_strlen(mapping), [&](std::string_view line, int) {
        switch (add_line(line, nullptr, 0)) {
        case LineResult::added:
            added++;
            if (directory) {
                user_mappings_keep(directory, line);
            }
            break;
        case LineResult::skipped:
            other_platform += line.empty() || comment_line(line) ? 0 : 1;
            break;
        case LineResult::refused:
            break;
        }
    });
    if (added == 0 && other_platform > 0) {
        log_warn("Engine", "Controller mapping was not accepted: it is not for this platform (a mapping needs "
                           "platform:%s, in it)", SDL_GetPlatform());
    }
    return added;
}

void controllers_forget_user_mappings()
{
    user_mappings = UserMappings{};
}
