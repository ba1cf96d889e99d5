// A private X display for end-to-end tests that send real input: an Xvfb server
// of the test's own (windows other tests open on a shared display take the input
// focus away), and xdotool to find the engine's window and type into it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fs_fixture.h"
#include "support/process.h"

namespace kvn_e2e {

class XDisplay {
public:
    // Empty when the display is up; else why the test has to be skipped. The
    // screen is WIDTHxHEIGHTxDEPTH.
    std::string start(const std::string &screen = "1280x720x24")
    {
        if (!kvn_test::os_file_exists("/usr/bin/xdotool")) {
            return "xdotool is not installed";
        }
        if (kvn_test::os_file_exists("/usr/bin/Xvfb")) {
            kvn_test::ProcessOptions options;
            options.program = "/usr/bin/Xvfb";
            options.args = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
            server_ = std::make_unique<kvn_test::Process>(options);
            if (!server_->wait_for_output("\n", 30000)) {
                return "Xvfb did not start: " + server_->err();
            }
            std::string number = server_->out().substr(0, server_->out().find('\n'));
            setenv("DISPLAY", (":" + number).c_str(), 1);
        }
        if (!getenv("DISPLAY") || !*getenv("DISPLAY")) {
            return "no X display and no Xvfb to start one";
        }
        return "";
    }

    static int xdotool(const std::vector<std::string> &arguments)
    {
        kvn_test::ProcessOptions options;
        options.program = "/usr/bin/xdotool";
        options.args = {"xdotool"};
        options.args.insert(options.args.end(), arguments.begin(), arguments.end());
        return kvn_test::run_process(options, 10000).exit_status;
    }

    // The visible window of a process, focused; 0 when none appeared.
    static unsigned long focus_window_of(pid_t pid)
    {
        kvn_test::ProcessOptions options;
        options.program = "/usr/bin/xdotool";
        options.args = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)};
        for (int attempt = 0; attempt < 100; attempt++) {
            auto result = kvn_test::run_process(options, 10000);
            if (result.exit_status == 0 && !result.out.empty()) {
                unsigned long window = std::stoul(result.out);
                xdotool({"windowfocus", "--sync", std::to_string(window)});
                return window;
            }
            usleep(100 * 1000);
        }
        return 0;
    }

private:
    std::unique_ptr<kvn_test::Process> server_;
};

} // namespace kvn_e2e
