// The engine's log as tests read it: the messages written since the last
// take (the log is drained), and a search through them.
#pragma once

#include <string>
#include <vector>

namespace kvn_test {

// Messages logged since the last call, oldest first; the log is emptied.
std::vector<std::string> take_log_messages();

// Whether any of the lines contains text.
bool any_line_contains(const std::vector<std::string> &lines, const std::string &text);

}  // namespace kvn_test
