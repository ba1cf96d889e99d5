// The guide as the tests read it: its Markdown pages (docs/*.md), their fenced
// blocks, the examples marked to run ("ruby example") with what they are said
// to print ("output") and draw ("pixels"), and the names the prose puts in
// inline code. The HTML page is built from the same conventions
// (scripts/docs.py).
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fs_fixture.h"

namespace kvn_docs {

inline std::string docs_dir()
{
    return std::string(KORVANE_SOURCE_DIR) + "/docs";
}

struct Block {
    std::string info;                // the words after the opening fence
    std::vector<std::string> lines;  // the body
    int line = 0;                    // of the opening fence, from 1
    int end_line = 0;                // of the closing fence
};

struct Page {
    std::string name;  // file name, e.g. "outputs.md"
    std::string text;
    std::vector<std::string> lines;
    std::vector<Block> blocks;
};

inline std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string trim(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

inline std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

inline Page read_page(const std::string &name)
{
    Page page;
    page.name = name;
    page.text = kvn_test::read_os_file(docs_dir() + "/" + name);
    page.lines = split_lines(page.text);
    for (size_t i = 0; i < page.lines.size(); i++) {
        std::string stripped = trim(page.lines[i]);
        if (stripped.rfind("```", 0) != 0) {
            continue;
        }
        size_t indent = page.lines[i].find('`');
        Block block;
        block.info = trim(stripped.substr(stripped.find_first_not_of('`')));
        block.line = static_cast<int>(i) + 1;
        for (i++; i < page.lines.size() && trim(page.lines[i]).rfind("```", 0) != 0; i++) {
            const std::string &line = page.lines[i];
            block.lines.push_back(line.size() >= indent && line.find_first_not_of(' ') >= indent
                                      ? line.substr(std::min(indent, line.size()))
                                      : trim(line));
        }
        block.end_line = static_cast<int>(i) + 1;
        page.blocks.push_back(block);
    }
    return page;
}

// Every page of the guide, in file-name order.
inline const std::vector<Page> &guide_pages()
{
    static const std::vector<Page> pages = [] {
        std::vector<std::string> names;
        if (DIR *dir = opendir(docs_dir().c_str())) {
            while (dirent *entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
                    names.push_back(name);
                }
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        std::vector<Page> out;
        for (const std::string &name : names) {
            out.push_back(read_page(name));
        }
        return out;
    }();
    return pages;
}

struct PixelProbe {
    int x = 0, y = 0;  // logical units, origin at the bottom left
    int r = 0, g = 0, b = 0;
    std::string text;  // the guide's line
};

struct Example {
    std::string page;
    int line = 0;
    std::string code;                  // as the guide shows it
    std::vector<std::string> options;  // words after "ruby example"
    std::vector<std::string> output;   // lines it prints, in this order
    std::vector<PixelProbe> pixels;
    std::vector<std::string> problems; // malformed output or pixel lines
    int game = -1;                     // a test example: index of the game it tests
    // extension=NAME: the page's "cpp extension NAME" block above, compiled to
    // NAME.so in the game's directory. (name, source) pairs.
    std::vector<std::pair<std::string, std::string>> extensions;

    bool has(const std::string &option) const
    {
        return std::find(options.begin(), options.end(), option) != options.end();
    }

    // "name=value" options; fallback when absent.
    std::string option(const std::string &name, const std::string &fallback) const
    {
        for (const std::string &o : options) {
            if (o.rfind(name + "=", 0) == 0) {
                return o.substr(name.size() + 1);
            }
        }
        return fallback;
    }

    std::string id() const
    {
        std::string base = page.substr(0, page.size() - 3);
        std::replace(base.begin(), base.end(), '-', '_');
        return base + "_line" + std::to_string(line);
    }
};

inline bool parse_pixel(const std::string &line, PixelProbe &probe)
{
    std::string text = line.substr(0, line.find('#'));
    probe.text = trim(line);
    char tail = 0;
    return std::sscanf(text.c_str(), " %d , %d : %d , %d , %d %c", &probe.x, &probe.y, &probe.r, &probe.g, &probe.b,
                       &tail) == 5;
}

// The examples of every page. An "output" or "pixels" block belongs to the
// example right above it (only blank lines and other check blocks between).
inline const std::vector<Example> &guide_examples()
{
    static const std::vector<Example> examples = [] {
        std::vector<Example> out;
        for (const Page &page : guide_pages()) {
            int last = -1;        // index in out of the page's example that checks attach to
            int last_end = 0;     // line of the block that ended last
            int last_game = -1;   // the page's last example that is not a test
            std::map<std::string, std::string> extensions;  // the page's native extensions so far
            for (const Block &block : page.blocks) {
                std::vector<std::string> info = words(block.info);
                if (info.size() == 3 && info[0] == "cpp" && info[1] == "extension") {
                    std::string source;
                    for (const std::string &line : block.lines) {
                        source += line + "\n";
                    }
                    extensions[info[2]] = source;
                }
                bool adjacent = last >= 0;
                for (int l = last_end; adjacent && l < block.line - 1; l++) {
                    adjacent = trim(page.lines[l]).empty();
                }
                if (info.size() >= 2 && info[0] == "ruby" && info[1] == "example") {
                    Example example;
                    example.page = page.name;
                    example.line = block.line;
                    example.options.assign(info.begin() + 2, info.end());
                    for (const std::string &line : block.lines) {
                        example.code += line + "\n";
                    }
                    if (example.has("test")) {
                        example.game = last_game;
                    }
                    for (const std::string &option : example.options) {
                        if (option.rfind("extension=", 0) != 0) {
                            continue;
                        }
                        std::string name = option.substr(10);
                        if (extensions.count(name)) {
                            example.extensions.emplace_back(name, extensions[name]);
                        } else {
                            example.problems.push_back("no \"cpp extension " + name + "\" block above it");
                        }
                    }
                    out.push_back(example);
                    last = static_cast<int>(out.size()) - 1;
                    if (!out.back().has("test")) {
                        last_game = last;
                    }
                } else if (!info.empty() && (info[0] == "output" || info[0] == "pixels")) {
                    if (!adjacent) {
                        // Reported by the test of the examples' format.
                        Example orphan;
                        orphan.page = page.name;
                        orphan.line = block.line;
                        orphan.problems.push_back("a \"" + info[0] + "\" block that follows no example");
                        out.push_back(orphan);
                        last = -1;
                        last_end = block.end_line;
                        continue;
                    }
                    Example &example = out[last];
                    for (const std::string &line : block.lines) {
                        if (info[0] == "output") {
                            example.output.push_back(line);
                            continue;
                        }
                        if (trim(line).empty()) {
                            continue;
                        }
                        PixelProbe probe;
                        if (parse_pixel(line, probe)) {
                            example.pixels.push_back(probe);
                        } else {
                            example.problems.push_back("pixel line \"" + line + "\" is not \"x, y: r, g, b\"");
                        }
                    }
                } else {
                    last = -1;
                }
                last_end = block.end_line;
            }
        }
        return out;
    }();
    return examples;
}

// Identifier-like words inside the inline code spans of the prose and tables
// (outside fenced blocks): `args.outputs.sprites` gives args, outputs and
// sprites; `flip_horizontally` gives itself; `key_down?` keeps the ?.
inline std::set<std::string> documented_names()
{
    std::set<std::string> names;
    auto add_words = [&](const std::string &code) {
        std::string word;
        auto flush = [&] {
            if (!word.empty() && !(word[0] >= '0' && word[0] <= '9')) {
                names.insert(word);
            }
            word.clear();
        };
        for (size_t i = 0; i < code.size(); i++) {
            char c = code[i];
            bool ident = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            if (ident) {
                word += c;
            } else if ((c == '?' || c == '!') && !word.empty()) {
                // A method name's own ending: "ok!", "paused?" (not "a != b").
                if (!(c == '!' && i + 1 < code.size() && code[i + 1] == '=')) {
                    names.insert(word + c);
                }
                flush();
            } else {
                flush();
            }
        }
        flush();
    };
    for (const Page &page : guide_pages()) {
        bool in_fence = false;
        for (const std::string &line : page.lines) {
            if (trim(line).rfind("```", 0) == 0) {
                in_fence = !in_fence;
                continue;
            }
            if (in_fence) {
                continue;
            }
            for (size_t i = 0; i < line.size();) {
                if (line[i] != '`') {
                    i++;
                    continue;
                }
                size_t after = line.find_first_not_of('`', i);
                if (after == std::string::npos) {
                    break;
                }
                size_t run = after - i;
                size_t close = line.find(std::string(run, '`'), i + run);
                if (close == std::string::npos) {
                    break;
                }
                add_words(line.substr(i + run, close - i - run));
                i = close + run;
            }
        }
    }
    return names;
}

} // namespace kvn_docs
