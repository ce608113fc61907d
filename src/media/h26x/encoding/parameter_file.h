// The text files that hold an encoder's settings: a value at the start of each line, and any comment behind it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace kvx::h26x {

class ParameterFile {
public:
    explicit ParameterFile(const char* path) : file_(path ? path : "") {}

    bool is_open() const { return file_.is_open(); }

    /// Past the end of the file the last line repeats.
    bool next_line() {
        std::string line;
        if (!std::getline(file_, line)) return false;
        line_ = line;
        return true;
    }

    /// One line for each field. Null passes over a line, and a line without a number leaves its field alone.
    void read(std::initializer_list<int*> fields) {
        for (int* field : fields) {
            next_line();
            if (std::istringstream text(line_); field) read_number(text, *field);
        }
    }

    /// Likewise, but the fields whose lines are missing stay too.
    void read_optional(std::initializer_list<int*> fields) {
        for (int* field : fields)
            if (file_.peek() != EOF) read({field});
    }

    /// Two numbers of the present line, with any one character between them.
    void parse_pair(int& first, int& second) const {
        std::istringstream text(line_);
        if (read_number(text, first) && text.ignore()) read_number(text, second);
    }

    std::string read_word() {
        next_line();
        std::string word;
        std::istringstream(line_) >> word;
        return word;
    }

    /// The next number, wherever it stands.
    bool read_free(int& field) { return read_number(file_, field); }

private:
    static bool read_number(std::istream& text, int& field) {
        int value;
        if (text >> value) field = value;
        return !text.fail();
    }

    std::ifstream file_;
    std::string line_;
};

}  // namespace kvx::h26x
