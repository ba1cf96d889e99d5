/*
 * Drains the engine's log by taking its entries as a linked list, copying each message into a
 * string and freeing the entries, then searches those lines for a substring.
 */
#include "support/log_lines.h"

#include "log/log.h"

namespace kvn_test {

std::vector<std::string> take_log_messages()
{
    std::vector<std::string> lines;
    log_entry *entries = log_get_entries();
    for (const log_entry *e = entries; e; e = e->next) {
        lines.emplace_back(e->message);
    }
    // The messages are copied before the entries are freed, so the returned lines outlive them.
    log_free_entries(entries);
    return lines;
}

bool any_line_contains(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace kvn_test
