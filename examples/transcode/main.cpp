// transcode [OPTION]... INPUT OUTPUT: runs one job from a file to a file.
#include <corvana/corvana.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "names.h"
#include "transcode/command_line.h"
#include "transcode/output_file.h"
#include "transcode/sockets.h"

using namespace example;

namespace {

std::atomic<bool> interrupted = false;

/// The first Ctrl-C asks the job to end; a second one ends the program.
void catch_first_interrupt() {
    struct sigaction action {};
    action.sa_handler = [](int) { interrupted = true; };
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

class Progress final : public corvana::TranscoderCallback {
public:
    void onProgress(double current_time, double total_time) override {
        if (!on_terminal_) return;
        std::fprintf(stderr, "\r%.1f s", current_time);
        if (total_time > 0) std::fprintf(stderr, " of %.1f s", total_time);
    }

    bool onContinue(double) override {
        stopped_ = interrupted;
        return !stopped_;
    }

    void clearLine() const {
        if (on_terminal_) std::fputs("\r\033[K", stderr);
    }

    bool stopped() const { return stopped_; }

private:
    bool on_terminal_ = isatty(STDERR_FILENO);
    bool stopped_ = false;
};

void transcode(const CommandLine& line) {
    const auto input = make_input_socket(line);
    const auto output = make_output_socket(line);
    OutputFile file(line.output, line.input, line.force);
    output->setFile(toUtf16(file.path().string()).c_str());

    Progress progress;
    const auto transcoder = adopt(crv_create_transcoder());
    transcoder->inputs()->add(input.get());
    transcoder->outputs()->add(output.get());
    transcoder->setCallback(&progress);

    catch_first_interrupt();
    const bool succeeded = transcoder->open() && transcoder->run();
    transcoder->close();
    progress.clearLine();
    if (!succeeded || transcoder->error()->facility() != ErrorFacility::Success) {
        throw std::runtime_error(describe(*transcoder->error()));
    }
    if (progress.stopped()) {
        file.keep();
        throw std::runtime_error("interrupted; " + file.path().string() + " holds what was done so far");
    }
    file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const CommandLine line = parse_command_line({argv + 1, argv + argc});
        if (line.help) {
            std::fputs(kHelp, stdout);
        } else if (line.version) {
            std::puts(crv_get_description());
        } else {
            if (!crv_initialize()) throw std::runtime_error("the library can't run on this machine");
            transcode(line);
            crv_shutdown();
        }
        return 0;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "transcode: %s (see --help)\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transcode: %s\n", error.what());
        return 1;
    }
}
