// transcode [OPTION]... INPUT OUTPUT: runs one job from a file to a file.
#include <corvana/corvana.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host_options.h"
#include "names.h"
#include "transcode/command_line.h"
#include "transcode/output_file.h"
#include "transcode/sockets.h"

using namespace example;

namespace {

/// The signal that asked the job to end, or 0.
volatile sig_atomic_t stop_signal = 0;

/// The first signal asks the job to end with a playable file; a second one removes that file and ends the program.
void on_stop_signal(int signal) {
    if (stop_signal == 0) {
        stop_signal = signal;
        return;
    }
    remove_temporary_file();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A file that grows past the size limit then fails the write, and so the job, rather than ending the program.
    action.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &action, nullptr);
}

class Progress final : public corvana::TranscoderCallback {
public:
    void onProgress(double current_time, double total_time) override {
        if (!on_terminal_) return;
        if (first_time_ < 0) first_time_ = current_time;
        current_time_ = current_time;
        total_time_ = total_time;
        const auto now = std::chrono::steady_clock::now();
        if (now - shown_ < std::chrono::milliseconds(100)) return;
        shown_ = now;
        show(false);
    }

    bool onContinue(double) override { return stop_signal == 0; }

    /// The last line: 100 % for a job that has succeeded; nothing for one that has failed.
    void finish(bool succeeded) {
        if (!on_terminal_) return;
        if (succeeded && stop_signal == 0) {
            show(true);
            std::fputc('\n', stderr);
        } else {
            std::fputs("\r\033[K", stderr);
        }
    }

private:
    void show(bool is_complete) const {
        std::fputs("\r\033[K", stderr);
        if (is_complete) {
            std::fprintf(stderr, "100 %%  %.1f s", std::max(current_time_, total_time_));
        } else if (total_time_ > 0) {
            // The total is an estimate, which the job may pass before its end.
            const double percent = std::min(99.0, 100 * current_time_ / total_time_);
            std::fprintf(stderr, "%3.0f %%  %.1f of %.1f s", percent, current_time_, total_time_);
        } else {
            std::fprintf(stderr, "%.1f s", current_time_);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        if (elapsed > 0 && first_time_ >= 0) std::fprintf(stderr, "  %.1fx", (current_time_ - first_time_) / elapsed);
    }

    bool on_terminal_ = isatty(STDERR_FILENO);
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
    double first_time_ = -1;
    double current_time_ = 0;
    double total_time_ = 0;
};

/// The library names the file that it writes, which is the temporary one; the host gave the output's name.
std::string naming_the_output(std::string text, const OutputFile& file, const std::string& output) {
    const std::string written = file.path().string();
    for (size_t at = text.find(written); at != std::string::npos; at = text.find(written, at + output.size()))
        text.replace(at, written.size(), output);
    return text;
}

void transcode(const CommandLine& line) {
    const auto input = make_input_socket(line);
    const auto output = make_output_socket(line);
    catch_stop_signals();
    // The temporary file takes its name from the output's, which a message names as the host gave it.
    library_file_name(line.output);
    OutputFile file(line.output, line.input, line.force);
    output->setFile(library_file_name(file.path().string()).c_str());

    Progress progress;
    const std::string warnings = copied_stream_warnings(line, *input);
    Ref<corvana::Transcoder> transcoder;
    std::string left_out;
    bool opened = false;
    for (const auto& [socket, added] : output_choices(line, *input, output)) {
        if (transcoder) transcoder->close();
        transcoder = adopt(crv_create_transcoder());
        // A job that opens adds pins to its input's socket, which the next choice would then have to take.
        transcoder->inputs()->add(adopt(input->clone()).get());
        transcoder->outputs()->add(socket.get());
        transcoder->setCallback(&progress);
        opened = transcoder->open();
        if (opened) {
            if (!added.empty()) left_out.clear();
            break;
        }
        if (!added.empty()) {
            left_out = "transcode: the input's " + added +
                       " is left out: " + naming_the_output(describe(*transcoder->error()), file, line.output) + "\n";
        }
    }
    if (opened) std::fputs((warnings + left_out).c_str(), stderr);
    const bool succeeded = opened && transcoder->run();
    transcoder->close();
    progress.finish(succeeded);
    if (!succeeded || transcoder->error()->facility() != ErrorFacility::Success) {
        // Another type is worth naming only where the input didn't open: a job that fails later, as on an input cut
        // while it is read, may leave bytes that another reader takes.
        const std::string suggestion = !opened && line.input_type.empty() ? input_type_that_opens(line.input) : "";
        throw std::runtime_error(naming_the_output(describe(*transcoder->error()), file, line.output) + suggestion);
    }
    file.commit();
    if (stop_signal != 0) {
        throw std::runtime_error(std::string("interrupted by SIG") + sigabbrev_np(stop_signal) + "; " + line.output +
                                 " holds what was done so far");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (const auto status = answer_help_or_version("transcode", arguments, kHelp)) return *status;
    try {
        const CommandLine line = parse_command_line(arguments);
        if (!crv_initialize()) throw std::runtime_error("the library can't run on this machine");
        transcode(line);
        crv_shutdown();
        return 0;
    } catch (const UsageError& error) {
        return usage_error("transcode", error.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transcode: %s\n", error.what());
        return 1;
    }
}
