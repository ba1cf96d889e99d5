// parse_json and parse_xml of 1 MB and 10 MB documents into script objects,
// beside the bare parsers on the same text (cJSON and the engine's own JSON
// reader without building Ruby objects; expat without handlers): the processor
// time each takes on the calling thread, which is how long a tick that parses
// the document is held up.
#include <cjson/cJSON.h>
#include <expat.h>
#include <mruby.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/ffi_data.h"
#include "formats/json.h"

namespace {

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

// Processor time of this thread: what a parse costs the tick, and unlike the
// wall clock it holds still while other programs share the machine.
double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Median seconds of each step, run in turns so that a busy spell slows all
// alike. Script objects are collected after each turn, outside the timing.
std::vector<double> timed(mrb_state *mrb, int runs, const std::vector<std::function<void()>> &steps)
{
    std::vector<std::vector<double>> times(steps.size());
    for (int i = 0; i < runs + 1; i++) {
        for (size_t k = 0; k < steps.size(); k++) {
            const int arena = mrb_gc_arena_save(mrb);
            const double start = thread_seconds();
            steps[k]();
            const double t = thread_seconds() - start;
            mrb_gc_arena_restore(mrb, arena);
            mrb_full_gc(mrb);
            if (i > 0) times[k].push_back(t);  // the first turn warms caches and the allocator
        }
    }
    std::vector<double> medians;
    for (auto &t : times) medians.push_back(median(t));
    return medians;
}

void report(const char *what, const std::string &text, size_t items, const char *item_name, double seconds)
{
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    std::printf("%-22s %5.1f MB %8zu %-9s %8.1f ms  %6.1f MB/s  %6.2f ms per 10,000 %s\n", what, mb, items, item_name,
                seconds * 1e3, mb / seconds, seconds * 1e3 * 10000.0 / static_cast<double>(items), item_name);
}

size_t count(const std::string &text, const char *needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

} // namespace

int main()
{
    mrb_state *mrb = mrb_open();
    if (!mrb) return 1;
    std::printf("processor time of the calling thread, median of each; objects are collected between runs\n");
    for (size_t size : {size_t{1} << 20, size_t{10} << 20}) {
        const int runs = size > (1u << 20) ? 5 : 15;
        const std::string json = make_json(size);
        json_document document;
        const auto t = timed(mrb, runs, {
            [&] {
                cJSON *root = cJSON_ParseWithLengthOpts(json.data(), json.size(), nullptr, 0);
                if (!root) std::abort();
                cJSON_Delete(root);
            },
            [&] {
                json_error error{};
                if (!json_read(json.data(), json.size(), &document, &error)) std::abort();
            },
            [&] {
                if (mrb_nil_p(ffi_json_parse(mrb, json.data(), json.size()))) std::abort();
            },
        });
        const size_t objects = count(json, "{");
        report("cJSON, no Ruby", json, objects, "objects", t[0]);
        report("json_read, no Ruby", json, objects, "objects", t[1]);
        report("parse_json", json, objects, "objects", t[2]);
    }
    for (size_t size : {size_t{1} << 20, size_t{10} << 20}) {
        const int runs = size > (1u << 20) ? 5 : 15;
        const std::string xml = make_xml(size);
        const auto t = timed(mrb, runs, {
            [&] {
                XML_Parser parser = XML_ParserCreate(nullptr);
                if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
                    std::abort();
                }
                XML_ParserFree(parser);
            },
            [&] {
                if (mrb_nil_p(ffi_xml_parse(mrb, xml.data(), xml.size(), true))) std::abort();
            },
        });
        const size_t elements = count(xml, "</");
        report("expat, no Ruby", xml, elements, "elements", t[0]);
        report("parse_xml", xml, elements, "elements", t[1]);
    }
    mrb_close(mrb);
    return 0;
}
