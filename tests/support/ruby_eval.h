// Runs Ruby source at top level in a test's interpreter and reports what came
// of it: the inspect text of its value, or the class and message of what it
// raised (the pending exception is cleared).
#pragma once

#include <mruby.h>

#include <string>
#include <string_view>

namespace kvn_test {

struct RubyOutcome {
    bool raised = false;
    std::string error_class;   // when raised
    std::string message;       // when raised
    std::string inspect;       // the value's inspect text otherwise
};

RubyOutcome ruby_run(mrb_state *mrb, std::string_view source);

}  // namespace kvn_test
