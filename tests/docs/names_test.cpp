// The reference covers what the engine defines: every public method that the
// framework and the bindings add (the engine's classes and modules, and what it
// adds to Ruby's own classes: the names the engine has that the interpreter
// alone, the `mruby` program, lacks) must appear in the guide's inline code.
// The test lists the gaps by class. Setters count as documented with their
// reader; operators are left to the prose.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "docs/guide.h"
#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

// Walks every class and module reachable from Object and lists one line per
// public method: "name<TAB>Owner#method" or "name<TAB>Owner.method".
constexpr const char *list_names_rb = R"RUBY(
out = []
seen = {}
walk = lambda do |mod, name|
  next if seen[mod.object_id]
  seen[mod.object_id] = true
  mod.instance_methods(false).each { |m| out << "#{name}##{m}" }
  mod.singleton_methods(false).each { |m| out << "#{name}.#{m}" }
  consts = begin; mod.constants; rescue Exception; []; end
  # A subclass's view of its superclass's constants is the superclass's own
  # (Enumerator::ArithmeticSequence::Lazy is Enumerator::Lazy).
  parent = mod.is_a?(Class) ? mod.superclass : nil
  consts -= (begin; parent.constants; rescue Exception; []; end) if parent && parent != Object
  consts.sort.each do |c|
    v = begin; mod.const_get(c); rescue Exception; nil; end
    walk.call(v, mod == Object ? c.to_s : "#{name}::#{c}") if v.is_a?(Module)
  end
end
walk.call(Object, "Object")
text = out.map { |l| "name\t#{l}\n" }.join
# In the engine, into a file: the log's own lines on stdout could cut into the list.
if Object.const_defined?(:Kor) && $kor
  $kor.write_file "names.txt", text
else
  print text
end
)RUBY";

// Classes and modules that games do not call: the native layer the framework
// is built on, and the runtime's parts that the engine itself drives each
// tick. A name listed here is left out with everything under it.
const std::vector<std::string> internal_areas = {
    "FFI",                         // the framework's native calls
    "Kor::Runtime::CBridge",       // input and window events, called by the engine
    "Kor::Runtime::Hotload",       // reloading sources, driven by the tick
    "Kor::Runtime::Draw",          // turning outputs into draw calls
    "Kor::Runtime::ProcessARGSV",  // the command line, read once
    "Kor::Backup",                 // source backups written by the reloader
    "Kor::Api",                    // the development server's router, run after each tick
    "Kor::ReplayFile",             // the replay file's reader and writer
    "Kor::TextureAtlas",           // the engine's table of atlas images
    "Kor::Console::Prompt",        // the console's input line
    "Kor::Console::FontStyle",     // the console's text measurement
    "Kor::Console::Menu",          // the console's buttons
    "Kor::Console::Color",         // the console's colours
    "Grid::LiteralReader",         // the save files' reader (Kor::Serialize::LiteralReader, seen through Grid)
};

// An area is a class or module (with everything under it), or one method
// ("Owner#name", "Owner.name").
bool under(const std::string &full, const std::string &owner, const std::vector<std::string> &areas)
{
    for (const std::string &area : areas) {
        if (area.find_first_of("#.") != std::string::npos ? full == area
                                                           : owner == area || owner.rfind(area + "::", 0) == 0) {
            return true;
        }
    }
    return false;
}

std::set<std::string> names_from(const std::string &out)
{
    std::set<std::string> names;
    for (const std::string &line : kvn_docs::split_lines(out)) {
        if (line.rfind("name\t", 0) == 0) {
            names.insert(line.substr(5));
        }
    }
    return names;
}

// Ruby's own protocol, which every class may define: not the engine's names.
const std::set<std::string> protocol_names = {"initialize", "initialize_copy", "method_missing",
                                              "respond_to_missing?", "inspect", "to_s", "eql?", "hash"};

bool checked_name(const std::string &method)
{
    if (method.empty() || !(std::isalpha(static_cast<unsigned char>(method[0])) || method[0] == '_')) {
        return false;  // operators: [], ==, <=>, +@ ...
    }
    if (protocol_names.count(method)) {
        return false;
    }
    return method.rfind("__", 0) != 0 && method.find("__", method.size() >= 2 ? method.size() - 2 : 0) ==
                                              std::string::npos;
}

TEST(GuideNames, EveryPublicNameTheEngineDefinesIsDocumented)
{
    Installation install;
    std::string game = install.write_game("game", "def tick args\nend\n", {{"list_names.rb", list_names_rb}});
    kvn_test::ProcessResult engine =
        kvn_test::run_process(install.options({game, "--eval", "list_names.rb", "--no-tick"}), kvn_e2e::run_timeout_ms);
    ASSERT_EQ(engine.exit_status, 0) << describe(engine);
    std::set<std::string> engine_names = names_from(kvn_test::read_os_file(game + "/names.txt"));
    ASSERT_GT(engine_names.size(), 100u) << describe(engine);

    kvn_test::ProcessOptions plain;
    plain.program = MRUBY_PROGRAM;
    plain.args = {MRUBY_PROGRAM, install.write("list_names.rb", list_names_rb)};
    kvn_test::ProcessResult interpreter = kvn_test::run_process(plain, kvn_e2e::run_timeout_ms);
    ASSERT_EQ(interpreter.exit_status, 0) << describe(interpreter);
    std::set<std::string> interpreter_names = names_from(interpreter.out);
    ASSERT_GT(interpreter_names.size(), 100u) << describe(interpreter);

    const std::set<std::string> documented = kvn_docs::documented_names();
    std::map<std::string, std::vector<std::string>> gaps;
    size_t checked = 0;
    for (const std::string &full : engine_names) {
        if (interpreter_names.count(full)) {
            continue;
        }
        size_t cut = full.find_last_of("#.");
        std::string owner = full.substr(0, cut);
        std::string method = full.substr(cut + 1);
        if (under(full, owner, internal_areas) || !checked_name(method)) {
            continue;
        }
        checked++;
        std::string reader = method.back() == '=' ? method.substr(0, method.size() - 1) : method;
        if (documented.count(reader)) {
            continue;
        }
        gaps[owner].push_back(full.substr(cut));
    }

    auto listing = [](const std::map<std::string, std::vector<std::string>> &by_owner) {
        std::string text;
        for (const auto &[owner, methods] : by_owner) {
            text += "  " + owner + ":";
            for (const std::string &m : methods) {
                text += " " + m;
            }
            text += "\n";
        }
        return text;
    };
    size_t missing = 0;
    for (const auto &entry : gaps) {
        missing += entry.second.size();
    }
    EXPECT_EQ(missing, 0u) << missing << " of " << checked
                           << " public names the engine defines are not in the guide (docs/*.md, in `code`):\n"
                           << listing(gaps);
}

} // namespace
