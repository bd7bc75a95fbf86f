/*
 * Reads option values from text and throws UsageError messages that name the option and the range
 * it takes. parse_whole_number is the base check. The list and frame-span parsers call it and
 * replace its message with one that quotes the whole text and the shape expected.
 */
#include "common/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/error.h"

namespace tavrik {

namespace {

// %g gives short bounds in messages: 256.0 prints as "256" and 1.5 as "1.5".
std::string decimal_text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

}  // namespace

std::string whole_number_range(int64_t min, int64_t max) {
    return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

int64_t parse_whole_number(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    const std::string message = option + " takes " + whole_number_range(min, max);
    // digits is the index of the first digit, one past a sign. "" and a lone "+" leave nothing
    // after it and are rejected, so strtoll only ever sees a sign and digits.
    size_t digits = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos)
        throw UsageError(message + " (not '" + text + "')");
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // ERANGE comes from digits beyond long long, such as twenty nines. That case and a value
    // outside [min, max] give the message without quotes.
    if (errno == ERANGE || value < min || value > max) throw UsageError(message + " (not " + text + ")");
    return value;
}

double parse_decimal(const std::string& option, const std::string& text, double min, double max) {
    const std::string message = option + " takes a number from " + decimal_text(min) + " to " + decimal_text(max);
    // Plain decimal notation only: no hexadecimal, exponents, inf or nan.
    if (text.empty() || text.find_first_not_of("0123456789.+-") != std::string::npos)
        throw UsageError(message + " (not '" + text + "')");
    char* end = nullptr;
    // The character filter still lets "1.2.3", "+-1" and "." through; strtod stops early on these,
    // so the end check rejects them. A value too large for a double comes back as infinity and is
    // rejected by isfinite.
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) throw UsageError(message + " (not '" + text + "')");
    if (value < min || value > max) throw UsageError(message + " (not " + text + ")");
    return value;
}

// Each item goes through parse_whole_number, so empty items, as in "1,,2" or a trailing comma,
// fail. With count 3 and exactly false, "4" passes and "4,5,6,7" is rejected after every item has
// been read.
std::vector<int64_t> parse_number_list(const std::string& option, const std::string& text, int64_t min,
                                       int64_t max, size_t count, bool exactly) {
    std::vector<int64_t> values;
    const std::string shape = exactly ? std::to_string(count) + " whole numbers separated by commas"
                                      : "1 to " + std::to_string(count) + " whole numbers separated by commas";
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        try {
            values.push_back(parse_whole_number(option, item, min, max));
        } catch (const UsageError&) {
            throw UsageError(option + " takes " + shape + ", each from " + std::to_string(min) + " to " +
                             std::to_string(max) + " (not '" + text + "')");
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() > count || (exactly && values.size() != count))
        throw UsageError(option + " takes " + shape + " (not '" + text + "')");
    return values;
}

FrameSpan parse_frame_span(const std::string& option, const std::string& text) {
    const std::string takes = option + " takes FIRST:END, frames FIRST to END - 1 counted from 0 (either may be left out)";
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw UsageError(takes + " (not '" + text + "')");
    const std::string first = text.substr(0, colon), end = text.substr(colon + 1);
    // Plain digits only on each side: no sign, no second colon.
    for (const std::string& side : {first, end})
        if (side.find_first_not_of("0123456789") != std::string::npos) throw UsageError(takes + " (not '" + text + "')");
    FrameSpan span;
    try {
        // An empty side keeps its default: "5:" gives first 5 and end -1, which is open-ended.
        // "3:3" passes as an empty stretch.
        if (!first.empty()) span.first = parse_whole_number(option, first, 0, INT64_MAX / 2);
        if (!end.empty()) span.end = parse_whole_number(option, end, 0, INT64_MAX / 2);
    } catch (const UsageError&) {
        throw UsageError(takes + " (not '" + text + "')");
    }
    // Open-ended spans skip this check, because end -1 is below every first.
    if (!span.open_ended() && span.end < span.first)
        throw UsageError(option + " " + text + " ends before it starts: END must be FIRST or more");
    return span;
}

// An option's name is cut at '=', so "--strength=4" is reported as "--strength". A lone "-" is not
// taken for an option.
std::string unexpected_arguments_message(const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments)
        if (a.size() > 1 && a[0] == '-') return "unknown option " + a.substr(0, a.find('='));
    return arguments.empty() ? "unexpected argument" : "unexpected argument '" + arguments.front() + "'";
}

}  // namespace tavrik
