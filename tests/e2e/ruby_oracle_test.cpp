// The engine's Ruby against the reference interpreter: the snippets of
// fixtures/ruby_oracle.rb run once under `ruby` and once inside the engine
// (--eval), and every snippet must print the same result in both. A failure
// names the snippets that differ.
#include <unistd.h>

#include <map>
#include <sstream>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

// Bounds each of the two process runs.
constexpr int wait_ms = 60000;

// names keeps the order of each header seen, a repeated name twice; results holds one entry per
// distinct name.
struct Snippets {
    std::vector<std::string> names;              // in the order they ran
    std::map<std::string, std::string> results;  // name => printed result
};

// The engine's own log lines ("- 000123 [Engine] ...") are not results.
bool is_log_line(const std::string &line)
{
    // Matches lines like "- 000123 [Engine] x": a marker, a space, a digit at index 2, and " [" at
    // index 8 after six digits; longer than 10 characters.
    return line.size() > 10 && (line[0] == '-' || line[0] == '*' || line[0] == '#' || line[0] == '!') &&
           line[1] == ' ' && std::isdigit(static_cast<unsigned char>(line[2])) && line.find(" [") == 8;
}

// A "=== name" line opens a snippet, and each later line that is not a log line is appended with
// its newline; lines before the first header are dropped, and a repeated name keeps appending to
// the same result.
Snippets parse(const std::string &output)
{
    Snippets snippets;
    std::istringstream lines(output);
    std::string line;
    std::string current;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("=== ", 0) == 0) {
            current = line.substr(4);
            snippets.names.push_back(current);
            snippets.results[current];
            inside = true;
        } else if (inside && !is_log_line(line)) {
            snippets.results[current] += line + "\n";
        }
    }
    return snippets;
}

// Returns the first executable PROGRAM in PATH, searching "/usr/bin" when PATH is unset; gives ""
// when none is found.
std::string find_on_path(const std::string &program)
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

} // namespace

TEST(RubyOracle, EverySnippetPrintsWhatTheReferenceRubyPrints)
{
    std::string ruby = find_on_path("ruby");
    ASSERT_FALSE(ruby.empty()) << "the reference interpreter `ruby` is not installed (scripts/install-deps.sh --test)";
    std::string source = kvn_test::read_os_file(std::string(KORVANE_SOURCE_DIR) + "/tests/e2e/fixtures/ruby_oracle.rb");
    ASSERT_FALSE(source.empty());

    Installation install;
    std::string game = install.write_game("game", "def tick args; end\n", {{"oracle.rb", source}});

    kvn_test::ProcessOptions reference;
    reference.program = ruby;
    reference.args = {ruby, game + "/oracle.rb"};
    reference.cwd = install.root();
    auto expected = kvn_test::run_process(reference, wait_ms);
    ASSERT_EQ(expected.exit_status, 0) << describe(expected);

    // The engine evaluates the same copied file with --no-tick.
    auto engine = kvn_test::run_process(install.options({game, "--eval", "oracle.rb", "--no-tick"}), wait_ms);
    ASSERT_EQ(engine.exit_status, 0) << describe(engine);

    Snippets want = parse(expected.out);
    Snippets got = parse(engine.out);
    // Fewer than 51 snippets from ruby would mean the file or the parsing went wrong, not that the
    // engine matched.
    ASSERT_GT(want.names.size(), 50u) << expected.out;
    std::string differences;
    for (const std::string &name : want.names) {
        auto found = got.results.find(name);
        if (found == got.results.end()) {
            differences += "\n--- snippet \"" + name + "\": the engine did not run it\n";
        } else if (found->second != want.results[name]) {
            differences += "\n--- snippet \"" + name + "\"\n    ruby:   " + want.results[name] + "    engine: " + found->second;
        }
    }
    EXPECT_TRUE(differences.empty()) << "snippets whose results differ:" << differences;
    EXPECT_EQ(got.names.size(), want.names.size()) << "the engine ran " << got.names.size() << " snippets";
}
