// Values of command-line options read from their text, with messages in the
// program's own words: every mistake names the option and what it takes
// ("--luma takes a whole number from 0 to 256"). Each throws UsageError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrik {

// What a whole-number option takes, for messages and help texts:
// "a whole number from 0 to 256".
std::string whole_number_range(int64_t min, int64_t max);

// A whole number in [min, max] (decimal; a leading + or - allowed).
int64_t parse_whole_number(const std::string& option, const std::string& text, int64_t min, int64_t max);

// A decimal number in [min, max] ("1.5", "2").
double parse_decimal(const std::string& option, const std::string& text, double min, double max);

// A comma-separated list of whole numbers, each in [min, max], of `count`
// items, or of 1 to `count` items when `exactly` is false.
std::vector<int64_t> parse_number_list(const std::string& option, const std::string& text, int64_t min,
                                       int64_t max, size_t count, bool exactly);

// A stretch of frames "A:B": frames A to B - 1, counted from 0. Either
// side may be left out ("A:" to the end, ":B" from the start, ":" all);
// A = B is an empty stretch. Not numbers, a negative side or B < A is a
// mistake.
struct FrameSpan {
    int64_t first = 0;
    int64_t end = -1;  // -1: to the input's end
    bool open_ended() const { return end < 0; }
    bool empty() const { return end >= 0 && end <= first; }
};
FrameSpan parse_frame_span(const std::string& option, const std::string& text);

// The message for arguments the parser did not expect: the first one that
// looks like an option is named ("unknown option --strength"), or else the
// first stray word.
std::string unexpected_arguments_message(const std::vector<std::string>& arguments);

}  // namespace tavrik
