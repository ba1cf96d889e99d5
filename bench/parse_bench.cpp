// parse_json and parse_xml of 1 MB and 10 MB documents into script objects,
// beside the bare parser (cJSON, expat without handlers) on the same text in the
// same run: MB/s of each and the ratio. The conversion into Hashes, Arrays and
// Strings is the cost the engine adds; the target is the whole call within 3x of
// the bare parser.
#include <cjson/cJSON.h>
#include <expat.h>
#include <mruby.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/ffi_data.h"

namespace {

using Clock = std::chrono::steady_clock;

// A level-like document: objects with numbers, strings and small arrays.
std::string make_json(size_t target)
{
    std::string text = "{\"name\": \"bench\", \"entities\": [";
    for (size_t i = 0; text.size() < target; i++) {
        if (i) text += ", ";
        char item[256];
        std::snprintf(item, sizeof item,
                      "{\"id\": %zu, \"kind\": \"enemy_%zu\", \"x\": %zu.5, \"y\": %zu, \"hp\": [%zu, 100], "
                      "\"alive\": true, \"tag\": null}",
                      i, i % 7, i % 1280, i % 720, i % 100);
        text += item;
    }
    text += "]}";
    return text;
}

std::string make_xml(size_t target)
{
    std::string text = "<?xml version=\"1.0\"?>\n<map name=\"bench\">\n";
    for (size_t i = 0; text.size() < target; i++) {
        char item[256];
        std::snprintf(item, sizeof item,
                      "  <entity id=\"%zu\" kind=\"enemy_%zu\" x=\"%zu\"><hp>%zu</hp><note>walks &amp; jumps</note>"
                      "</entity>\n",
                      i, i % 7, i % 1280, i % 100);
        text += item;
    }
    text += "</map>\n";
    return text;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median seconds of the bare parser and of the parse into script objects, run
// in turns so that a busy spell of the machine slows both alike. The script
// objects are collected after each run, outside the timing.
std::pair<double, double> paired(mrb_state *mrb, int runs, const std::function<void()> &bare,
                                 const std::function<void()> &into_ruby)
{
    std::vector<double> bare_times, ruby_times;
    for (int i = 0; i < runs + 1; i++) {
        auto start = Clock::now();
        bare();
        const double b = std::chrono::duration<double>(Clock::now() - start).count();
        const int arena = mrb_gc_arena_save(mrb);
        start = Clock::now();
        into_ruby();
        const double r = std::chrono::duration<double>(Clock::now() - start).count();
        mrb_gc_arena_restore(mrb, arena);
        mrb_full_gc(mrb);
        if (i > 0) {  // the first pair warms caches and the allocator
            bare_times.push_back(b);
            ruby_times.push_back(r);
        }
    }
    return {median(bare_times), median(ruby_times)};
}

void report(const char *what, const std::string &text, double bare, double full, const char *bare_name)
{
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    std::printf("%-10s %6.1f MB  %-6s %7.1f MB/s  %-10s %7.1f MB/s  ratio %.2f (target <= 3.00)\n", what, mb,
                bare_name, mb / bare, "into Ruby", mb / full, full / bare);
}

} // namespace

int main()
{
    mrb_state *mrb = mrb_open();
    if (!mrb) return 1;
    std::printf("median of each; objects are collected between runs, outside the timing\n");
    for (size_t size : {size_t{1} << 20, size_t{10} << 20}) {
        const int runs = size > (1u << 20) ? 5 : 15;
        const std::string json = make_json(size);
        const auto [bare, full] = paired(mrb, runs, [&] {
            cJSON *root = cJSON_ParseWithLengthOpts(json.data(), json.size(), nullptr, 0);
            if (!root) std::abort();
            cJSON_Delete(root);
        }, [&] {
            if (mrb_nil_p(ffi_json_parse(mrb, json.data(), json.size()))) std::abort();
        });
        report("parse_json", json, bare, full, "cJSON");
    }
    for (size_t size : {size_t{1} << 20, size_t{10} << 20}) {
        const int runs = size > (1u << 20) ? 5 : 15;
        const std::string xml = make_xml(size);
        const auto [bare, full] = paired(mrb, runs, [&] {
            XML_Parser parser = XML_ParserCreate(nullptr);
            if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) std::abort();
            XML_ParserFree(parser);
        }, [&] {
            if (mrb_nil_p(ffi_xml_parse(mrb, xml.data(), xml.size(), true))) std::abort();
        });
        report("parse_xml", xml, bare, full, "expat");
    }
    mrb_close(mrb);
    return 0;
}
