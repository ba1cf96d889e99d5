// The guide as the build makes it: docs/static/docs.html holds every page with
// working links between them, the settings table in the Markdown is the one
// this build's engine lists, and a running game's development server answers
// the page at /docs.html.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "docs/guide.h"
#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

// The tests treat an empty result as the build not having made the page, and assert on that before
// using it.
std::string built_page()
{
    return kvn_test::read_os_file(std::string(KORVANE_BINARY_DIR) + "/docs/static/docs.html");
}

// Every value of the attribute (id="..." or href="...") in the page.
std::set<std::string> attribute_values(const std::string &html, const std::string &attribute)
{
    std::set<std::string> values;
    // The leading space keeps compound attributes out: ` id="` does not match inside `data-id="`
    // because a hyphen, not a space, comes before it.
    const std::string key = " " + attribute + "=\"";
    for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
        size_t begin = at + key.size();
        // The value runs to the next quote, so ` href="#outputs-page"` yields `#outputs-page`. The
        // search then resumes one character after the match.
        values.insert(html.substr(begin, html.find('"', begin) - begin));
    }
    return values;
}

TEST(GuideSite, EveryPageIsInThePageAndEveryLinkInsideItLands)
{
    const std::string html = built_page();
    ASSERT_FALSE(html.empty()) << "no docs/static/docs.html in the build directory";
    const std::set<std::string> ids = attribute_values(html, "id");
    for (const kvn_docs::Page &page : kvn_docs::guide_pages()) {
        // Each page's anchor is its file name without ".md" plus "-page". For example,
        // command-line.md must appear as id "command-line-page", and README.md as "readme-page".
        std::string id = page.name.substr(0, page.name.size() - 3);
        if (id == "README") {
            id = "readme";
        }
        EXPECT_TRUE(ids.count(id + "-page")) << "docs/" << page.name << " is not in docs.html";
    }
    // In-page links (starting with #) must hit an existing id. Any other link must not still point
    // at a .md file.
    for (const std::string &href : attribute_values(html, "href")) {
        if (href.rfind("#", 0) == 0) {
            EXPECT_TRUE(ids.count(href.substr(1))) << "the link " << href << " leads nowhere";
        } else {
            EXPECT_EQ(href.find(".md"), std::string::npos) << "a link to a page was not turned into an anchor: "
                                                           << href;
        }
    }
    // A known row of the settings table shows the table made it into the HTML.
    EXPECT_NE(html.find("<td><code>renderer.vsync</code></td>"), std::string::npos) << "no settings table";
}

TEST(GuideSite, TheSettingsTableOfThePageIsTheEngines)
{
    const std::string generated =
        kvn_test::read_os_file(std::string(KORVANE_BINARY_DIR) + "/docs/generated/cvars.md");
    ASSERT_FALSE(generated.empty()) << "the build did not list the engine's settings";
    const std::string page = kvn_docs::read_page("command-line.md").text;
    // The begin marker includes its newline, so the compared text starts on the line after it. The
    // newline before the end marker is part of the compared text.
    const std::string begin = "<!-- cvars: begin -->\n";
    const size_t from = page.find(begin);
    const size_t to = page.find("<!-- cvars: end -->");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << "docs/command-line.md lost its markers";
    // The Markdown between the markers must match the build's generated cvars.md byte for byte.
    EXPECT_EQ(page.substr(from + begin.size(), to - from - begin.size()), generated)
        << "the settings changed: run scripts/docs.py cvars build/korvane docs/command-line.md --into";
}

TEST(GuideSite, TheDevelopmentServerAnswersThePage)
{
    Installation install;
    const std::string html = built_page();
    ASSERT_FALSE(html.empty());
    // The page is copied into the installation so the game's development server has a file to
    // answer with.
    install.write("docs/static/docs.html", html);
    // The request is made once, because `||=` keeps the pending request in state. It is skipped
    // while server_port is nil. The game prints the status, the body's size and whether a known
    // anchor is in it. Tick 600 quits regardless, so a hung request ends the run.
    const std::string game = install.write_game(
        "game",
        "def tick args\n"
        "  port = $kor.server_port\n"
        "  args.state.page ||= $kor.http_get(\"http://127.0.0.1:#{port}/docs.html\") if port\n"
        "  page = args.state.page\n"
        "  if page && page[:complete]\n"
        "    data = page[:response_data]\n"
        "    puts \"status #{page[:http_response_code]} #{data.bytesize} #{data.include?('id=\"outputs-render-targets\"')}\"\n"
        "    $kor.request_quit\n"
        "  end\n"
        "  $kor.request_quit if args.state.tick_count > 600\n"
        "end\n");
    auto result = kvn_test::run_process(install.options({game, "--set", "devserver.port", "0"}), kvn_e2e::run_timeout_ms);
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    // The byte count must equal the built file's size, so the page was served whole and not cut
    // short.
    EXPECT_NE(result.out.find("status 200 " + std::to_string(html.size()) + " true"), std::string::npos)
        << describe(result);
}

} // namespace
